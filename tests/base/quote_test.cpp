#include "base/quote.h"

#include <gtest/gtest.h>

namespace korvane {
namespace {

TEST(Quoted, ControlCharactersBecomeEscapesSoTheLineStaysOne) {
  const struct {
    std::string text;
    std::string quoted;
  } cases[] = {
      {"loghost", "\"loghost\""},
      {"bad\nkorvane: forged", "\"bad\\nkorvane: forged\""},
      {"a\r\tb", "\"a\\r\\tb\""},
      {std::string("nul\0esc\x1B del\x7F", 13), "\"nul\\x00esc\\x1B del\\x7F\""},
      {"h\xC3\xB6st \\ \"x\"", "\"h\xC3\xB6st \\ \"x\"\""},  // UTF-8 and quotes stand as they are
  };
  for (const auto& c : cases) EXPECT_EQ(Quoted(c.text), c.quoted);
  EXPECT_EQ(OneLine("two\nlines\n"), "two\\nlines\\n");
}

}  // namespace
}  // namespace korvane
