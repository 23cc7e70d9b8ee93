#pragma once

// Helpers of the Windows half: wide texts and the system's descriptions of its error codes.

#include <windows.h>

#include <string>
#include <string_view>

namespace korvane::win32 {

inline std::wstring Wide(std::u16string_view text) {
  return std::wstring(text.begin(), text.end());
}
inline std::u16string Text(std::wstring_view wide) {
  return std::u16string(wide.begin(), wide.end());
}

/// UTF-8 to a wide text.
std::wstring WideFromUtf8(std::string_view utf8);

/// The text in the given code page, "?" for each character it lacks: no near look-alike
/// stands in (Ā is not written as A, nor ∞ as 8). Code page 65001 is UTF-8. A text the
/// system cannot convert is a failure.
std::string EncodeInCodePage(std::u16string_view text, UINT codePage);

/// A security status as one line: its symbolic name where it is a known one, its code in hex
/// and the system's text, such as "SEC_E_ILLEGAL_MESSAGE (0x80090326): The message received
/// was unexpected or badly formatted".
std::string SecurityStatusText(long status);

/// True when the program runs under Wine, whose Schannel tells some things otherwise.
bool UnderWine();

/// The system's one-line description of an error code, in UTF-8, without the trailing period
/// and line break, or "error N" when the system has none.
std::string ErrorText(DWORD error);

}  // namespace korvane::win32
