#include "diagnostics/time_stamp.h"

#include <bit>
#include <cstdint>
#include <cstdio>

#include "base/unicode.h"

namespace korvane {
namespace {

// The reading in thousandths, from the exact value of the single-precision number: it is
// M * 2^-k with M a 24-bit integer, so M * 1000 * 2^-k is computed exactly in 64 bits. The
// number is taken apart by its bits, which needs no maths library.
std::uint64_t Thousandths(float reading) {
  const auto bits = std::bit_cast<std::uint32_t>(reading);
  const int biased = static_cast<int>((bits >> 23) & 0xFF);
  if ((bits >> 31) != 0 || biased == 0xFF || (bits & 0x7FFFFFFF) == 0) return 0;
  // reading = m * 2^(exponent - 24), m of 24 bits (the hidden bit set for normal numbers)
  const std::uint64_t m = biased == 0 ? (bits & 0x7FFFFF) : ((bits & 0x7FFFFF) | 0x800000);
  const int exponent = biased == 0 ? -125 : biased - 126;
  const int shift = 24 - exponent;
  const std::uint64_t scaled = m * 1000;  // below 2^34
  if (shift <= 0) return scaled << -shift;
  if (shift >= 40) return 0;  // below a thousandth by far
  const std::uint64_t whole = scaled >> shift;
  const std::uint64_t rest = scaled & ((std::uint64_t{1} << shift) - 1);
  return rest >= (std::uint64_t{1} << (shift - 1)) ? whole + 1 : whole;
}

}  // namespace

std::u16string FormatTimeStamp(const CivilTime& t, float secondsSinceMidnight) {
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d.%03u", t.year, t.month, t.day,
                t.hour, t.minute, t.second,
                static_cast<unsigned>(Thousandths(secondsSinceMidnight) % 1000));
  return FromAscii(text);
}

std::u16string TimeStamp(Clock& clock) {
  const CivilTime dateTime = clock.Now();
  const float seconds = clock.SecondsSinceMidnight();
  return FormatTimeStamp(dateTime, seconds);
}

}  // namespace korvane
