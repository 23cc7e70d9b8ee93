#include "cmdline/convert_int16.h"

#include <gtest/gtest.h>

#include <optional>

#include "base/failure.h"
#include "base/unicode.h"

namespace korvane {
namespace {

struct ConversionCase {
  std::u16string text;
  char16_t separator;
  std::optional<std::int16_t> value;  // none: the failure below
  FailureKind failure = FailureKind::kOther;
};

TEST(ConvertToInt16, ValuesAndFailures) {
  constexpr auto kMismatch = FailureKind::kTypeMismatch;
  constexpr auto kOverflow = FailureKind::kOverflow;
  const ConversionCase cases[] = {
      {u"16", u'.', 16},
      {u"007", u'.', 7},
      {u"  6\t", u'.', 6},
      {u"+3", u'.', 3},
      {u"-1", u'.', -1},
      {u"300", u'.', 300},
      {u"16.5", u'.', 16},
      {u"17.5", u'.', 18},
      {u"-2.5", u'.', -2},
      {u"0.5", u'.', 0},
      {u"0.50000000000001", u'.', 1},
      {u"2.4999999999999999999", u'.', 2},
      {u"-0.5", u'.', 0},
      {u"5.", u'.', 5},
      {u".6", u'.', 1},
      {u"32767", u'.', 32767},
      {u"-32768", u'.', -32768},
      {u"32767.4", u'.', 32767},
      {u"-32768.5", u'.', -32768},
      {u"000000000000000000000000000016", u'.', 16},
      {u"16,5", u',', 16},
      {u"17,5", u',', 18},
      {u"32767.5", u'.', std::nullopt, kOverflow},
      {u"32768", u'.', std::nullopt, kOverflow},
      {u"40000", u'.', std::nullopt, kOverflow},
      {u"-32769", u'.', std::nullopt, kOverflow},
      {u"99999999999999999999999", u'.', std::nullopt, kOverflow},
      {u"local0", u'.', std::nullopt, kMismatch},
      {u" ", u'.', std::nullopt, kMismatch},
      {u"", u'.', std::nullopt, kMismatch},
      {u"-", u'.', std::nullopt, kMismatch},
      {u".", u'.', std::nullopt, kMismatch},
      {u"1 6", u'.', std::nullopt, kMismatch},
      {u"- 5", u'.', std::nullopt, kMismatch},
      {u"16.5", u',', std::nullopt, kMismatch},  // the point is no separator there
      {u"1e3", u'.', std::nullopt, kMismatch},
      {u"1,000", u'.', std::nullopt, kMismatch},
      {u"0x10", u'.', std::nullopt, kMismatch},
      {u"\uFF11", u'.', std::nullopt, kMismatch},  // a full-width digit
  };
  for (const ConversionCase& c : cases) {
    const std::string label = EncodeUtf8(c.text) + " with " + static_cast<char>(c.separator);
    if (c.value) {
      EXPECT_EQ(ConvertToInt16(c.text, c.separator), *c.value) << label;
      continue;
    }
    try {
      const std::int16_t value = ConvertToInt16(c.text, c.separator);
      ADD_FAILURE() << label << " gave " << value;
    } catch (const Failure& failure) {
      EXPECT_EQ(failure.kind(), c.failure) << label;
    }
  }
}

}  // namespace
}  // namespace korvane
