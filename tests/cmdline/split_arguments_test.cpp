#include "cmdline/split_arguments.h"

#include <gtest/gtest.h>

#include "base/failure.h"
#include "base/unicode.h"

namespace korvane {
namespace {

struct SplitCase {
  std::u16string text;
  Fields expected;
};

TEST(SplitArguments, FieldsFollowQuotesAndSeparators) {
  const SplitCase cases[] = {
      {u"host 16 6 Hello world", {u"host", u"16", u"6", u"Hello world"}},
      {u"host  16 6 Hello", {u"host", u"", u"16", u"6 Hello"}},
      {u" host 16 6 Hello", {u"", u"host", u"16", u"6 Hello"}},
      {u"host 16 6", {u"host", u"16", u"6", u""}},
      {u"host 16 6 ", {u"host", u"16", u"6", u""}},
      {u"host 16 6  Hello", {u"host", u"16", u"6", u" Hello"}},
      {u"host 16 6  ", {u"host", u"16", u"6", u" "}},
      {u"host 16 6 Hello   world ", {u"host", u"16", u"6", u"Hello   world "}},
      {u"host\t16\t6\tHello\tworld", {u"host", u"16", u"6", u"Hello\tworld"}},
      {u"host 16 6 \"Hello world\"", {u"host", u"16", u"6", u"Hello world"}},
      {u"\"my host\" 16 6 msg", {u"my host", u"16", u"6", u"msg"}},
      {u"ab\"c d\"e 16 6 msg", {u"abc de", u"16", u"6", u"msg"}},
      {u"host 16 6 say \"hi\" now", {u"host", u"16", u"6", u"say hi now"}},
      {u"host 16 6 \"unclosed text", {u"host", u"16", u"6", u"unclosed text"}},
      {u"\"host 16 6 msg", {u"host 16 6 msg", u"", u"", u""}},
      {u"host \"\" 6 msg", {u"host", u"", u"6", u"msg"}},
      {u"host 16 6 \"\"\"\"", {u"host", u"16", u"6", u""}},
      {u"\" \" 16 6 msg", {u" ", u"16", u"6", u"msg"}},
      {u"a b c d e f", {u"a", u"b", u"c", u"d e f"}},
      {u"", {u"", u"", u"", u""}},
      // Only space and tab separate: other blanks are ordinary characters.
      {u"h\n1 16 6 a\u00A0b", {u"h\n1", u"16", u"6", u"a\u00A0b"}},
      // Tabs after the third separator belong to the message, like spaces.
      {u"h 1 2 \tx\t", {u"h", u"1", u"2", u"\tx\t"}},
  };
  for (const SplitCase& c : cases) {
    Fields fields;
    SplitArguments(c.text, fields);
    EXPECT_EQ(fields, c.expected) << EncodeUtf8(c.text);
  }
}

TEST(SplitArguments, AppendsToFieldsInPlace) {
  Fields fields{u"x", u"", u"", u""};
  SplitArguments(u"a b c d", fields);
  EXPECT_EQ(fields, (Fields{u"xa", u"b", u"c", u"d"}));
}

TEST(SplitArguments, LengthLimitIsSixteenBits) {
  const std::u16string prefix = u"h 1 2 ";
  for (const std::size_t length : {32766u, 32767u, 40000u}) {
    const std::u16string text = prefix + std::u16string(length - prefix.size(), u'm');
    Fields fields;
    if (length <= 32766) {
      SplitArguments(text, fields);
      EXPECT_EQ(fields[3].size(), length - prefix.size());
    } else {
      try {
        SplitArguments(text, fields);
        FAIL() << "no failure for " << length;
      } catch (const Failure& failure) {
        EXPECT_EQ(failure.kind(), FailureKind::kOverflow);
      }
      // 32,767 is placed whole before the counter overflows; longer texts fail up front.
      EXPECT_EQ(fields[3].size(), length == 32767 ? length - prefix.size() : 0u);
    }
  }
}

}  // namespace
}  // namespace korvane
