#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace korvane {

class AppendFile;
class Clock;
class FileSystem;
class Process;

/// The debug log, "korvanedebug.txt" in the program's folder: its presence at start turns debug
/// mode on, and the run's records are appended to it. Each record opens the log, appends its
/// lines in one write, and closes it again.
class DebugLog {
 public:
  static constexpr std::u16string_view kFileName = u"korvanedebug.txt";

  DebugLog(Process& process, FileSystem& files, Clock& clock);
  ~DebugLog();

  /// The debug-mode test: true when the log exists as a plain file. Nothing is opened.
  bool Exists();

  void WriteArgumentError(std::u16string_view commandLine);
  void WriteCommandLine(std::u16string_view commandLine);
  void WriteRuntimeFailure(std::string_view description);
  void WriteDelivery(std::u16string_view host, std::int16_t facility, std::int16_t severity,
                     std::u16string_view message);

  /// The folder, one separator always added, and the file name.
  std::u16string Path();

 private:
  // Writes the record that `lines` builds from the time stamp, each line ended by CR LF.
  template <typename Lines>
  void WriteRecord(Lines lines);

  Process& process_;
  FileSystem& files_;
  Clock& clock_;
  // The one log handle: open only inside a record. A record that failed after opening leaves
  // it open, and the next open then fails.
  std::unique_ptr<AppendFile> handle_;
  // Why the record that left the handle open failed.
  std::string openFailure_;
};

}  // namespace korvane
