#include "base/unicode.h"

#include <cstdint>

#include "base/text.h"

namespace korvane {
namespace {

bool IsContinuation(unsigned char b) { return (b & 0xC0) == 0x80; }

// Length of the valid UTF-8 sequence starting at bytes[i], or 0 when none starts there.
// Overlong forms, surrogates and values above U+10FFFF are not valid.
std::size_t ValidSequenceLength(std::string_view bytes, std::size_t i, char32_t& value) {
  const auto b0 = static_cast<unsigned char>(bytes[i]);
  std::size_t length;
  char32_t min;
  if (b0 < 0x80) {
    value = b0;
    return 1;
  } else if (b0 >= 0xC2 && b0 <= 0xDF) {
    length = 2, value = b0 & 0x1F, min = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    length = 3, value = b0 & 0x0F, min = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    length = 4, value = b0 & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  if (bytes.size() - i < length) return 0;
  for (std::size_t k = 1; k < length; ++k) {
    const auto b = static_cast<unsigned char>(bytes[i + k]);
    if (!IsContinuation(b)) return 0;
    value = (value << 6) | (b & 0x3F);
  }
  if (value < min || value > 0x10FFFF ||
      (value <= 0xFFFF && IsSurrogate(static_cast<char16_t>(value)))) {
    return 0;
  }
  return length;
}

// Writes the character's UTF-8 at `out`; returns where it ends.
char* PutUtf8(char* out, char32_t c) {
  if (c < 0x80) {
    *out++ = static_cast<char>(c);
  } else if (c < 0x800) {
    *out++ = static_cast<char>(0xC0 | (c >> 6));
    *out++ = static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    *out++ = static_cast<char>(0xE0 | (c >> 12));
    *out++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    *out++ = static_cast<char>(0x80 | (c & 0x3F));
  } else {
    *out++ = static_cast<char>(0xF0 | (c >> 18));
    *out++ = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    *out++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    *out++ = static_cast<char>(0x80 | (c & 0x3F));
  }
  return out;
}

}  // namespace

std::u16string DecodeUtf8(std::string_view bytes) {
  // Never more units than bytes: four bytes make at most two.
  std::u16string text(bytes.size(), u'\0');
  char16_t* out = text.data();
  std::size_t i = 0;
  while (i < bytes.size()) {
    const auto byte = static_cast<unsigned char>(bytes[i]);
    if (byte < 0x80) {
      *out++ = byte;
      ++i;
      continue;
    }
    char32_t value = 0;
    const std::size_t length = ValidSequenceLength(bytes, i, value);
    if (length == 0) {
      *out++ = static_cast<char16_t>(0xDC00 + byte);
      ++i;
      continue;
    }
    if (value >= 0x10000) {
      value -= 0x10000;
      *out++ = static_cast<char16_t>(0xD800 + (value >> 10));
      *out++ = static_cast<char16_t>(0xDC00 + (value & 0x3FF));
    } else {
      *out++ = static_cast<char16_t>(value);
    }
    i += length;
  }
  text.resize(static_cast<std::size_t>(out - text.data()));
  return text;
}

std::string EncodeUtf8(std::u16string_view text) {
  // At most three bytes a unit: a pair of surrogates makes four.
  std::string bytes(text.size() * 3, '\0');
  char* out = bytes.data();
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char16_t c = text[i];
    if (c < 0x80) {
      *out++ = static_cast<char>(c);
    } else if (CharacterLength(text, i) == 2) {
      out = PutUtf8(out, 0x10000 + ((static_cast<char32_t>(c) - 0xD800) << 10) +
                             (static_cast<char32_t>(text[i + 1]) - 0xDC00));
      ++i;
    } else if (IsCarriedByte(c)) {
      *out++ = static_cast<char>(c - 0xDC00);
    } else if (IsSurrogate(c)) {
      out = PutUtf8(out, 0xFFFD);
    } else {
      out = PutUtf8(out, c);
    }
  }
  bytes.resize(static_cast<std::size_t>(out - bytes.data()));
  return bytes;
}

bool CarriesUndecodedBytes(std::u16string_view text) {
  for (std::size_t i = 0; i < text.size(); i += CharacterLength(text, i)) {
    if (CharacterLength(text, i) == 1 && IsCarriedByte(text[i])) return true;
  }
  return false;
}

std::u16string FromAscii(std::string_view ascii) {
  return std::u16string(ascii.begin(), ascii.end());
}

}  // namespace korvane
