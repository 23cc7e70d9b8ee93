#include "platform/win32/win32_text.h"

#include <cstdio>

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
  const int size = WideCharToMultiByte(codePage, WC_NO_BEST_FIT_CHARS, wide.data(), length, nullptr,
                                       0, "?", nullptr);
  std::string bytes(static_cast<std::size_t>(size > 0 ? size : 0), '\0');
  if (size <= 0 || WideCharToMultiByte(codePage, WC_NO_BEST_FIT_CHARS, wide.data(), length,
                                       bytes.data(), size, "?", nullptr) != size) {
    const DWORD error = GetLastError();
    throw Failure("cannot write the text in code page " + std::to_string(codePage) + ": " +
                  ErrorText(error));
  }
  return bytes;
}

std::string SecurityStatusText(long status) {
  struct Known {
    long status;
    const char* name;
  };
  static constexpr Known kKnown[] = {
      {static_cast<long>(0x80090326), "SEC_E_ILLEGAL_MESSAGE"},
      {static_cast<long>(0x80090302), "SEC_E_UNSUPPORTED_FUNCTION"},
      {static_cast<long>(0x80090331), "SEC_E_ALGORITHM_MISMATCH"},
      {static_cast<long>(0x80090308), "SEC_E_INVALID_TOKEN"},
      {static_cast<long>(0x8009030F), "SEC_E_MESSAGE_ALTERED"},
      {static_cast<long>(0x80090304), "SEC_E_INTERNAL_ERROR"},
      {static_cast<long>(0x8009030E), "SEC_E_NO_CREDENTIALS"},
      {static_cast<long>(0x80090322), "SEC_E_WRONG_PRINCIPAL"},
      {static_cast<long>(0x80090328), "SEC_E_CERT_EXPIRED"},
      {static_cast<long>(0x80090325), "SEC_E_UNTRUSTED_ROOT"},
      {static_cast<long>(0x80090330), "SEC_E_DECRYPT_FAILURE"},
      {static_cast<long>(0x80090317), "SEC_E_CONTEXT_EXPIRED"},
      {static_cast<long>(0x80090318), "SEC_E_INCOMPLETE_MESSAGE"},
      {static_cast<long>(0x80090327), "SEC_E_CERT_UNKNOWN"},
      {static_cast<long>(0x80090349), "SEC_E_CERT_WRONG_USAGE"},
      {static_cast<long>(0x80090301), "SEC_E_INVALID_HANDLE"},
      {static_cast<long>(0x00090320), "SEC_I_INCOMPLETE_CREDENTIALS"},
      {static_cast<long>(0x00090321), "SEC_I_RENEGOTIATE"},
  };
  char code[16];
  std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(status));
  std::string text = code;
  for (const Known& known : kKnown) {
    if (known.status == status) text = std::string(known.name) + " (" + code + ")";
  }
  const std::string description = ErrorText(static_cast<DWORD>(status));
  if (description.rfind("error ", 0) != 0) text += ": " + description;
  return text;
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

bool UnderWine() {
  static const bool wine =
      GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
  return wine;
}

}  // namespace korvane::win32
