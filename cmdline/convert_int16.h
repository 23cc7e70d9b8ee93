#pragma once

#include <cstdint>
#include <string_view>

namespace korvane {

/// Reads a text as a decimal number and brings it to a signed 16-bit integer: blanks around it,
/// a leading sign and a fraction after the given decimal separator are allowed; a fraction is
/// rounded to the nearest integer, an exact half to the even one. Computed on the digits, so no
/// value is ever approximated.
/// Raises the type-mismatch failure for a text that is not such a number, the overflow failure
/// for a value outside -32,768 to 32,767.
std::int16_t ConvertToInt16(std::u16string_view text, char16_t decimalSeparator);

}  // namespace korvane
