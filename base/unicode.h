#pragma once

#include <string>
#include <string_view>

namespace korvane {

// Texts are sequences of 16-bit characters. Bytes that do not decode as UTF-8 are carried as the
// lone low surrogates U+DC80..U+DCFF (one per byte) and turned back into the same byte on the way
// out, so an argument that is not valid UTF-8 reaches the wire and the log unchanged.

/// Decodes UTF-8; every byte that is not part of a valid sequence becomes U+DC00 + byte.
std::u16string DecodeUtf8(std::string_view bytes);

/// Encodes to UTF-8; U+DC80..U+DCFF become their carried byte again, any other unpaired
/// surrogate becomes U+FFFD.
std::string EncodeUtf8(std::u16string_view text);

/// The number of UTF-8 octets that EncodeUtf8 writes for one character (one unit, or a
/// surrogate pair).
constexpr std::size_t Utf8Length(std::u16string_view character) {
  if (character.size() == 2) return 4;
  const char16_t c = character[0];
  if (c < 0x80 || (c >= 0xDC80 && c <= 0xDCFF)) return 1;  // ASCII, or a carried byte
  return c < 0x800 ? 2 : 3;  // a lone surrogate other than those becomes U+FFFD, 3 octets
}

/// True for a unit that stands for a byte carried through from undecodable input, when it
/// stands alone: the low half of a surrogate pair is a character's half, not a carried byte.
constexpr bool IsCarriedByte(char16_t c) { return c >= 0xDC80 && c <= 0xDCFF; }

/// True when the text carries a byte of undecodable input: a lone U+DC80..U+DCFF.
bool CarriesUndecodedBytes(std::u16string_view text);

/// Plain-ASCII text to 16-bit characters, for the program's own fixed texts.
std::u16string FromAscii(std::string_view ascii);

}  // namespace korvane
