#pragma once

// A delivery module wired to fakes, all of them writing to one journal.

#include "app/mod_syslog.h"
#include "fakes.h"
#include "platform/file_system.h"

namespace korvane::fakes {

class ModuleFixture {
 public:
  ModuleFixture()
      : process(&journal),
        sleeper(&journal),
        events(&journal),
        sender(&journal),
        host(sender, &journal),
        module({process, sleeper, events, locale, files, clock}, host) {}

  /// The log path for the fake program folder.
  static std::u16string LogPath() {
    return u"/opt/korvane" + std::u16string(1, kPathSeparator) + u"korvanedebug.txt";
  }
  void EnableDebugLog() { files.files[LogPath()] = ""; }
  std::string Log() { return files.files[LogPath()]; }

  /// Runs the delivery sequence; the status of an early end, or none when it ran through.
  std::optional<int> Deliver(std::u16string commandLine) {
    process.commandLine = std::move(commandLine);
    try {
      module.DeliverMessage();
    } catch (const EndedNow& ended) {
      return ended.status;
    }
    return std::nullopt;
  }

  /// How many 10 ms sleeps the run took.
  std::size_t Slices() const { return sleeper.sleeps.size(); }

  Journal journal;
  FakeProcess process;
  CountingSleeper sleeper;
  CountingEvents events;
  FakeLocale locale;
  MemoryFileSystem files;
  FixedClock clock;
  RecordingSender sender;
  FakeHost host;
  modSyslog module;
};

}  // namespace korvane::fakes
