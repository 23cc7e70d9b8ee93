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
