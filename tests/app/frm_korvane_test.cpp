#include "app/frm_korvane.h"

#include <gtest/gtest.h>

#include <vector>

#include "fakes.h"
#include "sender/stored_settings.h"

namespace korvane {
namespace {

TEST(frmKorvane, TheSendersBlockReadsAsStoredAndWritesBackByteForByte) {
  const auto stored = frmKorvane::StoredSysLogSettings();
  const std::vector<unsigned char> stream(stored.begin(), stored.end());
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
  EXPECT_EQ(WriteStoredSettings(settings), stream);
  EXPECT_EQ(WriteStoredSettings(fakes::WindowSettings()), stream);
}

}  // namespace
}  // namespace korvane
