#include "cmdline/convert_int16.h"

#include "base/failure.h"
#include "base/text.h"

namespace korvane {
namespace {

bool IsDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

}  // namespace

std::int16_t ConvertToInt16(std::u16string_view text, char16_t decimalSeparator) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);

  std::size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) {
    negative = text[i] == u'-';
    ++i;
  }

  // The magnitude saturates just past the largest one that can fit, so any number of digits is
  // read without overflowing the accumulator.
  constexpr std::int32_t kBeyond = 32769;
  std::int32_t magnitude = 0;
  std::size_t digits = 0;
  for (; i < text.size() && IsDigit(text[i]); ++i, ++digits) {
    magnitude = magnitude * 10 + (text[i] - u'0');
    if (magnitude > kBeyond) magnitude = kBeyond;
  }

  // The fraction decides the rounding: above one half rounds away from zero, below it toward
  // zero, and exactly one half to the even neighbour.
  int firstFractionDigit = -1;
  bool restNonZero = false;
  if (i < text.size() && text[i] == decimalSeparator) {
    ++i;
    for (; i < text.size() && IsDigit(text[i]); ++i, ++digits) {
      if (firstFractionDigit < 0) {
        firstFractionDigit = text[i] - u'0';
      } else if (text[i] != u'0') {
        restNonZero = true;
      }
    }
  }
  if (digits == 0 || i != text.size()) throw Failure::TypeMismatch();

  const bool roundUp = firstFractionDigit > 5 || (firstFractionDigit == 5 && restNonZero) ||
                       (firstFractionDigit == 5 && !restNonZero && magnitude % 2 == 1);
  if (roundUp && magnitude < kBeyond) ++magnitude;

  const std::int32_t value = negative ? -magnitude : magnitude;
  if (value < -32768 || value > 32767) throw Failure::Overflow();
  return static_cast<std::int16_t>(value);
}

}  // namespace korvane
