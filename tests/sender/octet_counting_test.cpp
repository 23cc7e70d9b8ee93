#include "sender/octet_counting.h"

#include <gtest/gtest.h>

namespace korvane {
namespace {

TEST(FrameOctetCounted, LengthInOctetsThenSpaceThenMessage) {
  EXPECT_EQ(FrameOctetCounted("<134>1 - - - - - - x"), "20 <134>1 - - - - - - x");
  EXPECT_EQ(FrameOctetCounted("a\nb\r\nc"), "6 a\nb\r\nc");
  EXPECT_EQ(FrameOctetCounted("\xEF\xBB\xBF\xC3\xBC"), "5 \xEF\xBB\xBF\xC3\xBC");
  const std::string big(100000, 'm');
  EXPECT_EQ(FrameOctetCounted(big), "100000 " + big);
}

}  // namespace
}  // namespace korvane
