#include <gtest/gtest.h>

#include "app/exit_status.h"
#include "module_fixture.h"

namespace korvane {
namespace {

using fakes::EndedNow;
using fakes::ModuleFixture;

// Runs only ReadCommandLine; returns the status of an early end, or -1 for a normal return.
int Read(ModuleFixture& f, std::u16string commandLine) {
  f.process.commandLine = std::move(commandLine);
  try {
    f.module.ReadCommandLine();
  } catch (const EndedNow& ended) {
    return ended.status;
  }
  return -1;
}

TEST(ReadCommandLine, StoresTheFourValues) {
  ModuleFixture f;
  ASSERT_EQ(Read(f, u"\"my host\" 007 -2.5  Backup finished "), -1);
  EXPECT_EQ(f.module.TargetHost, u"my host");
  EXPECT_EQ(f.module.Facility, 7);
  EXPECT_EQ(f.module.Severity, -2);
  EXPECT_EQ(f.module.MessageText, u" Backup finished ");
  EXPECT_EQ(f.Slices(), 0u);  // no pause on the way through
}

TEST(ReadCommandLine, UsesTheLocaleDecimalSeparator) {
  ModuleFixture f;
  f.locale.separator = u',';
  ASSERT_EQ(Read(f, u"h 16,5 17,5 m"), -1);
  EXPECT_EQ(f.module.Facility, 16);
  EXPECT_EQ(f.module.Severity, 18);
}

TEST(ReadCommandLine, RefusedCommandLinesEndAtOnceWithoutDebugMode) {
  const std::u16string refused[] = {
      u"",
      u"host 16 6",
      u"host  16 6 Hello",
      u"\"host 16 6 msg",
      u"host \" \" 6 msg",  // a quoted blank passes the emptiness test, not the conversion
      u"a b c d e f",       // type mismatch
      u"host 40000 6 msg",  // overflow
      u"host 16 local0 msg",
      u"h 1 2 " + std::u16string(32761, u'm'),  // 32,767 characters
  };
  for (const std::u16string& text : refused) {
    ModuleFixture f;
    EXPECT_EQ(Read(f, text), kExitRefused) << text.size();
    EXPECT_EQ(f.Slices(), 0u);
    EXPECT_EQ(f.files.opens, 0);
    EXPECT_TRUE(f.sender.calls.empty());
  }
}

TEST(ReadCommandLine, EachRefusalSaysWhyThenTheUsage) {
  const struct {
    std::u16string text;
    std::string reason;
  } cases[] = {
      {u"", "the host, facility, severity and message are missing"},
      {u"--help", "the facility, severity and message are missing"},
      {u"host 16 6", "the message is missing"},
      {u"host  16 6 Hello", "the facility is empty"},
      {u"host \"\" 6 msg", "the facility is empty"},
      {u"\"host 16 6 msg", "the facility, severity and message are missing"},
      {u"host local0 6 msg", "facility \"local0\" is not a number (local0 is 16)"},
      {u"host \" LOCAL7 \" 6 msg", "facility \" LOCAL7 \" is not a number (LOCAL7 is 23)"},
      {u"host 16 info msg", "severity \"info\" is not a number (info is 6)"},
      {u"host 16 warn msg", "severity \"warn\" is not a number (warn is 4)"},
      {u"host 16 panic msg", "severity \"panic\" is not a number (panic is 0)"},
      {u"host 16 local0 msg", "severity \"local0\" is not a number"},  // no severity's name
      {u"host user.info 6 msg", "facility \"user.info\" is not a number"},
      {u"host \" \" 6 msg", "facility \" \" is not a number"},
      {u"host 40000 6 msg",
       "facility \"40000\" does not fit 16 bits (-32768 to 32767; syslog facilities are 0 to 23)"},
      {u"host 16 -32769 msg",
       "severity \"-32769\" does not fit 16 bits (-32768 to 32767; syslog severities are 0 to 7)"},
      {u"h 1 2 " + std::u16string(32761, u'm'),
       "the command line is 32767 characters long; at most 32,766 are read"},
      {u"h 1 2 " + std::u16string(40000, u'm'),
       "the command line is 40006 characters long; at most 32,766 are read"},
  };
  const std::string usage =
      "; usage: korvane HOST FACILITY SEVERITY MESSAGE (korvane " KORVANE_VERSION ")";
  for (const auto& c : cases) {
    for (const bool debug : {false, true}) {
      ModuleFixture f;
      if (debug) {
        f.EnableDebugLog();
        f.module.DebugMode = true;
      }
      EXPECT_EQ(Read(f, c.text), kExitRefused) << c.reason;
      EXPECT_EQ(f.process.lines,
                (std::vector<FailureLine>{
                    {Outcome::kRefused, LineSeverity::kError, "korvane: " + c.reason + usage}}));
      // The line is the last thing before the end: after the record and its pause.
      EXPECT_EQ(f.journal.back(), "end 2");
    }
  }
}

TEST(ReadCommandLine, TheDebugLogKeepsTheConversionsOwnDescription) {
  ModuleFixture f;
  f.EnableDebugLog();
  f.module.DebugMode = true;
  ASSERT_EQ(Read(f, u"host local0 6 msg"), kExitRefused);
  EXPECT_NE(f.Log().find("Type mismatch: facility \"local0\" is not a number\r\n"),
            std::string::npos)
      << f.Log();
  EXPECT_EQ(f.Log().find("local0 is 16"), std::string::npos) << f.Log();
}

TEST(ReadCommandLine, TheLocaleIsAskedOnlyWhenANumberHoldsMoreThanDigitsAndSigns) {
  const struct {
    const char* text;
    int asked;
  } cases[] = {{"h 16 6 m", 0}, {"h +007 \" -6\" m", 0}, {"h 16,5 6 m", 1}, {"h 16 x m", 1}};
  for (const auto& c : cases) {
    ModuleFixture f;
    f.locale.separator = u',';
    const std::string text = c.text;
    Read(f, std::u16string(text.begin(), text.end()));
    EXPECT_EQ(f.locale.asked, c.asked) << c.text;
  }
}

TEST(ReadCommandLine, AConversionFailureKeepsTheValuesStoredBeforeIt) {
  ModuleFixture f;
  ASSERT_EQ(Read(f, u"host 16 x msg"), kExitRefused);
  EXPECT_EQ(f.module.TargetHost, u"host");
  EXPECT_EQ(f.module.Facility, 16);
  EXPECT_EQ(f.module.MessageText, u"");
}

}  // namespace
}  // namespace korvane
