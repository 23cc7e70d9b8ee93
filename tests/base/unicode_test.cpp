#include "base/unicode.h"

#include <gtest/gtest.h>

namespace korvane {
namespace {

TEST(Unicode, UndecodableBytesAreCarriedThroughUnchanged) {
  const std::string inputs[] = {
      "plain",
      "gr\xC3\xBC\xC3\x9F",
      "\xF0\x9F\x98\x80",
      "\xFF\xFE",  // never valid
      "a\x80"
      "b",                 // stray continuation
      "\xC3",              // cut short
      "\xC0\xAF",          // overlong
      "\xED\xA0\x80",      // an encoded surrogate
      "\xF4\x90\x80\x80",  // beyond U+10FFFF
  };
  for (const std::string& input : inputs) EXPECT_EQ(EncodeUtf8(DecodeUtf8(input)), input);

  EXPECT_EQ(DecodeUtf8("a\xFF"), u"a\xDCFF");
  EXPECT_EQ(DecodeUtf8("\xF0\x9F\x98\x80"), u"\U0001F600");
  // A surrogate that stands for no carried byte cannot be written: it becomes U+FFFD.
  EXPECT_EQ(EncodeUtf8(u"\xD800"), "\xEF\xBF\xBD");
}

TEST(Unicode, OnlyALoneUnitStandsForACarriedByte) {
  EXPECT_FALSE(CarriesUndecodedBytes(u"plain \u00FC"));
  // The low halves of these pairs lie in DC80..DCFF: they are characters, not bytes.
  EXPECT_FALSE(CarriesUndecodedBytes(u"\U0001F4A9 \U0001F480 \U00020080"));
  EXPECT_TRUE(CarriesUndecodedBytes(DecodeUtf8("\xFF")));
  EXPECT_TRUE(CarriesUndecodedBytes(u"\U0001F4A9" + DecodeUtf8("\x80")));
  EXPECT_EQ(EncodeUtf8(u"\U0001F480"), "\xF0\x9F\x92\x80");
}

}  // namespace
}  // namespace korvane
