#include "platform/win32/security_library.h"

#include <string>

#include "base/failure.h"
#include "base/unicode.h"
#include "platform/win32/win32_text.h"

namespace korvane::win32 {
namespace {

// The module from the system folder alone, never one beside the program or in the current
// folder.
HMODULE LoadSystemModule(const wchar_t* name) {
  HMODULE module = LoadLibraryExW(name, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (module == nullptr && GetLastError() == ERROR_INVALID_PARAMETER) {
    // Systems before the search flags: the name alone, which a known DLL resolves to the
    // system's copy.
    module = LoadLibraryW(name);
  }
  if (module == nullptr) {
    throw Failure("TLS is not available: cannot load " + EncodeUtf8(Text(std::wstring(name))) +
                  ": " + ErrorText(GetLastError()));
  }
  return module;
}

FARPROC Find(HMODULE module, const char* name, const char* library) {
  FARPROC found = GetProcAddress(module, name);
  if (found == nullptr) {
    throw Failure(std::string("TLS is not available: ") + library + " lacks " + name);
  }
  return found;
}

SecurityLibrary Load() {
  SecurityLibrary library;
  const HMODULE secur32 = LoadSystemModule(L"secur32.dll");
  using InitSecurityInterface = PSecurityFunctionTableW(WINAPI*)();
  const auto init = reinterpret_cast<InitSecurityInterface>(
      reinterpret_cast<void*>(Find(secur32, "InitSecurityInterfaceW", "secur32.dll")));
  library.sspi = init();
  if (library.sspi == nullptr) throw Failure("TLS is not available: no security interface");
  const HMODULE crypt32 = LoadSystemModule(L"crypt32.dll");
#define KORVANE_CRYPT32_LOOKUP(name)                       \
  library.name = reinterpret_cast<decltype(library.name)>( \
      reinterpret_cast<void*>(Find(crypt32, #name, "crypt32.dll")));
  KORVANE_CRYPT32_FUNCTIONS(KORVANE_CRYPT32_LOOKUP)
#undef KORVANE_CRYPT32_LOOKUP
  return library;  // both stay loaded for the life of the process
}

}  // namespace

const SecurityLibrary& Security() {
  static const SecurityLibrary library = Load();
  return library;
}

}  // namespace korvane::win32
