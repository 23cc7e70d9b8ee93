#pragma once

// Character tests that every layer shares. Texts are sequences of 16-bit characters.

#include <cstddef>
#include <string_view>

namespace korvane {

/// A space or a horizontal tab: the blanks that separate command-line fields and surround
/// numbers.
constexpr bool IsBlank(char16_t c) { return c == u' ' || c == u'\t'; }

constexpr bool IsHighSurrogate(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
constexpr bool IsLowSurrogate(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }
constexpr bool IsSurrogate(char16_t c) { return c >= 0xD800 && c <= 0xDFFF; }

/// The length of the character at position i: two 16-bit units for a surrogate pair, else one.
constexpr std::size_t CharacterLength(std::u16string_view text, std::size_t i) {
  return IsHighSurrogate(text[i]) && i + 1 < text.size() && IsLowSurrogate(text[i + 1]) ? 2 : 1;
}

}  // namespace korvane
