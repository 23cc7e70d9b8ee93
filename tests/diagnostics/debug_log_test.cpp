#include "diagnostics/debug_log.h"

#include <gtest/gtest.h>

#include "app/exit_status.h"
#include "base/unicode.h"
#include "module_fixture.h"
#include "platform/file_system.h"

namespace korvane {
namespace {

using fakes::ModuleFixture;

// The fixture's clock gives every record this stamp.
constexpr std::string_view kStamp = "2021-07-14 09:05:03.250";

std::string Lines(std::initializer_list<std::string> lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\r\n";
  return text;
}

std::string S(std::string_view rest) { return std::string(kStamp) + std::string(rest); }

std::string NormalRun(const std::string& commandLine, const std::string& host,
                      const std::string& facility, const std::string& severity,
                      const std::string& message) {
  return Lines({"", S(" CommandLine = " + commandLine), S(" Message Sent To " + host),
                "Facility: " + facility, "Severity: " + severity, "Message: " + message, ""});
}

TEST(DebugLog, RecordsOfEachSequence) {
  const struct {
    const char* what;
    std::u16string commandLine;
    bool senderActive;
    std::optional<int> ended;
    std::string log;
    std::size_t slices;
    bool sent;
  } cases[] = {
      {"normal run", u"loghost 16 6 Backup finished", true, std::nullopt,
       NormalRun("loghost 16 6 Backup finished", "loghost", "16", "6", "Backup finished"), 60,
       true},
      {"stored values, not the typed ones", u"\"my host\" 007 -1  two  blanks", true, std::nullopt,
       NormalRun("\"my host\" 007 -1  two  blanks", "my host", "7", "-1", " two  blanks"), 60,
       true},
      {"inactive sender", u"loghost 16 6 msg", false, std::nullopt,
       NormalRun("loghost 16 6 msg", "loghost", "16", "6", "msg"), 60, false},
      {"missing field", u"loghost 16 6", true, kExitRefused,
       Lines({S(" Argument Error"), "CommandLine = loghost 16 6"}), 50, false},
      {"no arguments", u"", true, kExitRefused, Lines({S(" Argument Error"), "CommandLine = "}), 50,
       false},
      {"facility that does not convert", u"loghost local0 6 msg", true, kExitRefused,
       Lines({S("Type mismatch: facility \"local0\" is not a number")}), 50, false},
      {"severity out of range", u"loghost 16 40000 msg", true, kExitRefused,
       Lines({S("Overflow: severity \"40000\" does not fit 16 bits")}), 50, false},
  };
  for (const auto& c : cases) {
    ModuleFixture f;
    f.EnableDebugLog();
    f.sender.answer = Variant::Bool(c.senderActive);
    EXPECT_EQ(f.Deliver(c.commandLine), c.ended) << c.what;
    EXPECT_TRUE(f.module.DebugMode) << c.what;
    EXPECT_EQ(f.Log(), c.log) << c.what;
    EXPECT_EQ(f.Slices(), c.slices) << c.what;
    EXPECT_EQ(f.module.messageHandedOver(), c.sent) << c.what;
  }
}

TEST(DebugLog, TheDeliveryRecordStandsBetweenTheSendAndTheUnloadPause) {
  ModuleFixture f;
  f.EnableDebugLog();
  int writesAtSend = -1;
  f.events.onPass = [&] {
    if (writesAtSend < 0 && !f.sender.calls.empty() && f.sender.calls.back().id == 505) {
      writesAtSend = f.files.writes;
    }
  };
  ASSERT_EQ(f.Deliver(u"loghost 16 6 msg"), std::nullopt);
  EXPECT_EQ(writesAtSend, 2);  // the command-line and delivery records, then the pause
  EXPECT_EQ(f.journal.back(), "unload");
}

TEST(DebugLog, TwoMissingFieldRunsLeaveFourLines) {
  ModuleFixture first, second;
  first.EnableDebugLog();
  ASSERT_EQ(first.Deliver(u"a b"), kExitRefused);
  second.files.files = first.files.files;
  ASSERT_EQ(second.Deliver(u"a b c"), kExitRefused);
  EXPECT_EQ(second.Log(), Lines({S(" Argument Error"), "CommandLine = a b", S(" Argument Error"),
                                 "CommandLine = a b c"}));
}

TEST(DebugLog, OnlyAPlainFileAtStartTurnsDebugModeOn) {
  {  // a directory of that name
    ModuleFixture f;
    f.EnableDebugLog();
    f.files.directories[ModuleFixture::LogPath()] = true;
    ASSERT_EQ(f.Deliver(u"loghost 16 6"), kExitRefused);
    EXPECT_FALSE(f.module.DebugMode);
    EXPECT_EQ(f.files.opens, 0);
    EXPECT_EQ(f.Slices(), 0u);
  }
  {  // created after the start: nothing is written in that run
    ModuleFixture f;
    f.process.onCommandLine = [&] { f.EnableDebugLog(); };
    ASSERT_EQ(f.Deliver(u"loghost 16 6 msg"), std::nullopt);
    EXPECT_EQ(f.files.opens, 0);
    EXPECT_EQ(f.Log(), "");
    EXPECT_EQ(f.Slices(), 10u);
  }
  {  // removed after the start: the next record makes it anew
    ModuleFixture f;
    f.files.files[ModuleFixture::LogPath()] = "earlier\r\n";
    f.process.onCommandLine = [&] { f.files.files.clear(); };
    ASSERT_EQ(f.Deliver(u"loghost 16 6 msg"), std::nullopt);
    EXPECT_EQ(f.Log(), NormalRun("loghost 16 6 msg", "loghost", "16", "6", "msg"));
  }
}

TEST(DebugLog, TheSeparatorIsAlwaysAdded) {
  fakes::FakeProcess process;
  fakes::MemoryFileSystem files;
  fakes::FixedClock clock;
  DebugLog log(process, files, clock);
  const std::u16string separator(1, kPathSeparator);
  // A folder that already ends with a separator, such as a root, gets a second one.
  process.folder = separator;
  EXPECT_EQ(log.Path(), separator + separator + u"korvanedebug.txt");
  process.folder = u"C:" + separator;
  EXPECT_EQ(log.Path(), u"C:" + separator + separator + u"korvanedebug.txt");
  process.folder = u"/opt/korvane";
  EXPECT_EQ(log.Path(), u"/opt/korvane" + separator + u"korvanedebug.txt");
}

TEST(DebugLog, ALogThatFailsInsideTheTrapIsAnUntrappedFailure) {
  {  // cannot be opened at all: the command-line record fails, then the trap's own record
    ModuleFixture f;
    f.EnableDebugLog();
    f.files.failOpens = 2;
    EXPECT_EQ(fakes::FailureOf([&] { f.Deliver(u"loghost 16 6 msg"); }),
              "cannot open: Permission denied");
    EXPECT_EQ(f.files.opens, 2);
    EXPECT_TRUE(f.sender.calls.empty());
    EXPECT_EQ(f.Slices(), 0u);
  }
  {  // a failed write leaves the handle open, so the trap's record cannot open it
    ModuleFixture f;
    f.EnableDebugLog();
    f.files.failWrites = 1;
    try {
      f.Deliver(u"loghost 16 6 msg");
      ADD_FAILURE();
    } catch (const Failure& failure) {
      // The line carries the first failure's reason as well.
      EXPECT_EQ(std::string(failure.what()),
                "File already open: \"" + EncodeUtf8(ModuleFixture::LogPath()) +
                    "\" (after cannot write: No space left on device)");
    }
    EXPECT_EQ(f.files.opens, 1);
    EXPECT_TRUE(f.sender.calls.empty());
  }
}

TEST(DebugLog, ALogThatFailsOnceLeavesTheRuntimeFailureRecordAlone) {
  for (const std::u16string commandLine : {u"loghost 16 6 msg", u"loghost 16 6"}) {
    ModuleFixture f;
    f.EnableDebugLog();
    f.files.failOpens = 1;
    EXPECT_EQ(f.Deliver(commandLine), kExitNotSent);
    EXPECT_EQ(f.Log(), Lines({S("cannot open: Permission denied")}));
    EXPECT_EQ(f.Slices(), 50u);  // the trap's pause alone
    EXPECT_TRUE(f.sender.calls.empty());
    // The run is never silent: nothing was sent, and the line says why.
    EXPECT_EQ(f.process.lines,
              (std::vector<FailureLine>{{Outcome::kNotSent, LineSeverity::kError,
                                         "korvane: cannot open: Permission denied"}}));
  }
}

TEST(DebugLog, AFailedDeliveryRecordEndsTheRunWithoutPauseOrUnload) {
  ModuleFixture f;
  f.EnableDebugLog();
  // Once the sender has been reached, the log's next open fails: the delivery record's.
  f.events.onPass = [&] {
    if (!f.sender.calls.empty()) f.files.failOpens = 1;
  };
  EXPECT_EQ(fakes::FailureOf([&] { f.Deliver(u"loghost 16 6 msg"); }),
            "cannot open: Permission denied");
  EXPECT_TRUE(f.module.messageHandedOver());
  EXPECT_EQ(f.host.unloads, 0);
  EXPECT_EQ(f.Slices(), 10u);
  EXPECT_EQ(f.Log(), Lines({"", S(" CommandLine = loghost 16 6 msg")}));
}

}  // namespace
}  // namespace korvane
