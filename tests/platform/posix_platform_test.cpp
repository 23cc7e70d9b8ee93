// The POSIX half against the real system: the command-line text, the program's folder, the
// file system and the locale.

#include <gtest/gtest.h>
#include <locale.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "base/failure.h"
#include "base/unicode.h"
#include "platform/file_system.h"
#include "platform/locale.h"
#include "platform/posix/command_line.h"
#include "platform/process.h"

namespace korvane {
namespace {

TEST(JoinArguments, QuotesWhatTheShellSplitOff) {
  const struct {
    std::vector<const char*> arguments;
    std::u16string text;
  } cases[] = {
      {{}, u""},
      {{"loghost", "16", "6", "Backup", "finished"}, u"loghost 16 6 Backup finished"},
      {{"my host", "16", "6", "msg"}, u"\"my host\" 16 6 msg"},
      {{"h", "16", "6", "Hello   world"}, u"h 16 6 \"Hello   world\""},
      {{"h", "", "6", "m"}, u"h \"\" 6 m"},
      {{"h", "1", "2", "tab\there"}, u"h 1 2 \"tab\there\""},
      {{"h", "1", "2", "say \"hi\" now"}, u"h 1 2 say \"hi\" now"},
      {{"h", "1", "2", "\xC3\xBC\xFF"}, u"h 1 2 \u00FC\xDCFF"},
  };
  for (const auto& c : cases) EXPECT_EQ(JoinArguments(c.arguments), c.text);
}

class PosixFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/korvane-test-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::u16string Path(const std::string& name) { return DecodeUtf8(dir_ + "/" + name); }

  std::string dir_;
  FileSystem& files_ = SystemFileSystem();
};

TEST_F(PosixFiles, OnlyARegularFileCountsAsPlain) {
  std::ofstream(dir_ + "/empty").close();
  std::filesystem::create_directory(dir_ + "/dir");
  std::filesystem::create_symlink(dir_ + "/empty", dir_ + "/link-to-file");
  std::filesystem::create_symlink(dir_ + "/dir", dir_ + "/link-to-dir");
  std::filesystem::create_symlink(dir_ + "/missing", dir_ + "/dangling");
  ASSERT_EQ(mkfifo((dir_ + "/fifo").c_str(), 0600), 0);
  EXPECT_TRUE(files_.PlainFileExists(Path("empty")));
  EXPECT_TRUE(files_.PlainFileExists(Path("link-to-file")));
  EXPECT_FALSE(files_.PlainFileExists(Path("dir")));
  EXPECT_FALSE(files_.PlainFileExists(Path("link-to-dir")));
  EXPECT_FALSE(files_.PlainFileExists(Path("dangling")));
  EXPECT_FALSE(files_.PlainFileExists(Path("fifo")));
  EXPECT_FALSE(files_.PlainFileExists(Path("missing")));
}

TEST_F(PosixFiles, AppendCreatesAndExtends) {
  for (int i = 0; i < 2; ++i) {
    auto file = files_.OpenAppend(Path("log"));
    file->Write("line\r\n");
    file->Close();
  }
  std::ifstream in(dir_ + "/log", std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "line\r\nline\r\n");
  try {
    files_.OpenAppend(Path("no-such-dir/log"));
    FAIL();
  } catch (const Failure& failure) {
    EXPECT_EQ(std::string(failure.what()),
              "cannot open \"" + dir_ + "/no-such-dir/log\": No such file or directory");
  }
}

TEST(PosixProcess, TheProgramFolderIsTheExecutablesOwn) {
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe");
  EXPECT_EQ(EncodeUtf8(SystemProcess().ProgramFolder()), self.parent_path().string());
}

TEST(PosixLocale, TheDecimalSeparatorComesFromTheEnvironment) {
  const char* saved = getenv("LC_ALL");
  const std::string keep = saved ? saved : "";
  setenv("LC_ALL", "C", 1);
  EXPECT_EQ(SystemLocale().DecimalSeparator(), u'.');
  // A locale that is not installed reads as the C locale.
  setenv("LC_ALL", "xx_NOWHERE.UTF-8", 1);
  EXPECT_EQ(SystemLocale().DecimalSeparator(), u'.');
  setenv("LC_ALL", "de_DE.UTF-8", 1);
  if (locale_t german = newlocale(LC_NUMERIC_MASK, "de_DE.UTF-8", static_cast<locale_t>(0))) {
    freelocale(german);
    EXPECT_EQ(SystemLocale().DecimalSeparator(), u',');
  }
  if (saved) {
    setenv("LC_ALL", keep.c_str(), 1);
  } else {
    unsetenv("LC_ALL");
  }
}

}  // namespace
}  // namespace korvane
