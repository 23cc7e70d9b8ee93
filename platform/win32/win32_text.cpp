#include "platform/win32/win32_text.h"

#include "base/failure.h"
#include "base/unicode.h"

namespace korvane::win32 {

std::wstring WideFromUtf8(std::string_view utf8) { return Wide(DecodeUtf8(utf8)); }

std::string EncodeInCodePage(std::u16string_view text, UINT codePage) {
  if (text.empty()) return {};
  // The default character and the no-best-fit flag do not apply to UTF-8: the call refuses
  // them there.
  if (codePage == CP_UTF8) return EncodeUtf8(text);
  const std::wstring wide = Wide(text);
  const int length = static_cast<int>(wide.size());
  const int size = WideCharToMultiByte(codePage, WC_NO_BEST_FIT_CHARS, wide.data(), length,
                                       nullptr, 0, "?", nullptr);
  std::string bytes(static_cast<std::size_t>(size > 0 ? size : 0), '\0');
  if (size <= 0 || WideCharToMultiByte(codePage, WC_NO_BEST_FIT_CHARS, wide.data(), length,
                                       bytes.data(), size, "?", nullptr) != size) {
    const DWORD error = GetLastError();
    throw Failure("cannot write the text in code page " + std::to_string(codePage) + ": " +
                  ErrorText(error));
  }
  return bytes;
}

std::string ErrorText(DWORD error) {
  wchar_t* buffer = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, error, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::wstring text = length > 0 && buffer != nullptr ? std::wstring(buffer, length) : L"";
  if (buffer != nullptr) LocalFree(buffer);
  while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n' || text.back() == L' ' ||
                           text.back() == L'.')) {
    text.pop_back();
  }
  if (text.empty()) return "error " + std::to_string(error);
  return EncodeUtf8(Text(text));
}

}  // namespace korvane::win32
