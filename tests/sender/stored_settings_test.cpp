#include "sender/stored_settings.h"

#include <gtest/gtest.h>

#include <vector>

#include "base/failure.h"
#include "fakes.h"

namespace korvane {
namespace {

std::vector<unsigned char> Stored() { return WriteStoredSettings(fakes::WindowSettings()); }

TEST(StoredSettings, WrittenSettingsReadBackTheSame) {
  StoredSettings settings;
  settings.localPort = 65535;
  settings.remoteHost = u"h\u00F6st";
  settings.remotePort = 1;
  settings.useTls = true;
  settings.certStore = u"MY";
  settings.certStorePassword = u"pw";
  settings.certStoreType = -7;
  settings.certSubject = u"CN=x";
  const std::vector<unsigned char> stream = WriteStoredSettings(settings);
  const StoredSettings read = ReadStoredSettings(stream);
  EXPECT_EQ(WriteStoredSettings(read), stream);
  EXPECT_EQ(
      (std::tuple{read.localPort, read.remoteHost, read.remotePort, read.useTls, read.certStore,
                  read.certStorePassword, read.certStoreType, read.certSubject}),
      (std::tuple{settings.localPort, settings.remoteHost, settings.remotePort, settings.useTls,
                  settings.certStore, settings.certStorePassword, settings.certStoreType,
                  settings.certSubject}));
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
