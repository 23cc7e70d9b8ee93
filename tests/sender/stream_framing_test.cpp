#include "sender/stream_framing.h"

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

TEST(FrameLineFeed, TheMessageStaysOneLineThenOneLineFeed) {
  const struct {
    std::string message;
    std::string frame;
  } cases[] = {
      {"<134>1 - - - - - - x", "<134>1 - - - - - - x\n"},
      {"a\nb\r\nc", "a#012b#015#012c\n"},
      {"\n", "#012\n"},
      {"\r\r", "#015#015\n"},
      {"ends\n", "ends#012\n"},
      // Only the two line ends: every other octet, a # or a tab or UTF-8, goes as it is.
      {"#012 stays\t\xEF\xBB\xBF\xC3\xBC", "#012 stays\t\xEF\xBB\xBF\xC3\xBC\n"},
      {"", "\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FrameLineFeed(c.message), c.frame) << c.message;
    EXPECT_EQ(FrameForStream(StreamFraming::kLineFeed, c.message), c.frame);
    EXPECT_EQ(FrameForStream(StreamFraming::kOctetCounted, c.message),
              FrameOctetCounted(c.message));
  }
}

}  // namespace
}  // namespace korvane
