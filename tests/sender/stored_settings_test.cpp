#include "sender/stored_settings.h"

#include <gtest/gtest.h>

#include <vector>

#include "app/frm_korvane.h"
#include "base/failure.h"

namespace korvane {
namespace {

std::vector<unsigned char> Stored() {
  const auto stream = frmKorvane::StoredSysLogSettings();
  return {stream.begin(), stream.end()};
}

TEST(StoredSettings, TheWindowsBlockReads) {
  const std::vector<unsigned char> stream = Stored();
  ASSERT_EQ(stream.size(), 96u);
  EXPECT_EQ(stream[0], 92);
  const StoredSettings settings = ReadStoredSettings(stream);
  EXPECT_EQ(settings.localPort, 0);
  EXPECT_EQ(settings.remoteHost, u"255.255.255.255");
  EXPECT_EQ(settings.remotePort, 514);
  EXPECT_FALSE(settings.useTls);
  EXPECT_EQ(settings.certStore, u"MY");
  EXPECT_EQ(settings.certStorePassword, u"");
  EXPECT_EQ(settings.certStoreType, 0);
  EXPECT_EQ(settings.certSubject, u"");
}

TEST(StoredSettings, DamageIsAFailureThatSaysWhat) {
  // Offsets below count from the start of the block, behind the 4-byte length.
  const struct {
    const char* what;
    std::function<void(std::vector<unsigned char>&)> damage;
    const char* reason;
  } cases[] = {
      {"short length", [](auto& s) { s[0] = 91; }, "the length says 91"},
      {"truncated", [](auto& s) { s.resize(60); }, "the length says 92"},
      {"leading byte", [](auto& s) { s[4 + 0] = 1; }, "leading byte"},
      {"count", [](auto& s) { s[4 + 1] = 8; }, "8 entries"},
      {"tag", [](auto& s) { s[4 + 4] = 8; }, "entry 2 has type 8"},
      {"text size", [](auto& s) { s[4 + 12] = 33; }, "entry 3 has a text size of 33"},
      {"text too long", [](auto& s) { s[4 + 12] = 200; }, "text size of 200"},
      {"terminator", [](auto& s) { s[4 + 46] = 'x'; }, "no terminating zero"},
      {"boolean", [](auto& s) { s[4 + 56] = 1; }, "entry 5 is no Boolean"},
      {"remote port", [](auto& s) { s[4 + 50] = 0, s[4 + 51] = 0; }, "remote port 0"},
      {"left over", [](auto& s) { s.push_back(0), s[0] = 93; }, "1 bytes left over"},
  };
  for (const auto& c : cases) {
    std::vector<unsigned char> stream = Stored();
    c.damage(stream);
    try {
      ReadStoredSettings(stream);
      ADD_FAILURE() << c.what;
    } catch (const Failure& failure) {
      EXPECT_NE(std::string(failure.what()).find(c.reason), std::string::npos)
          << c.what << ": " << failure.what();
    }
  }
}

}  // namespace
}  // namespace korvane
