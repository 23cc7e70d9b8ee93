// A helper for the end-to-end tests under Wine, which cannot otherwise hand a program an exact
// command line, set DOS attributes or read a version record:
//   wintool run EXE FILE      runs EXE with the UTF-8 argument text in FILE, unsplit, and
//                             exits with its status
//   wintool attrib PATH LIST  sets the attributes in LIST (letters h, s, r, a; "-" for none)
//   wintool version EXE       prints the version record's fields and the icon count
//   wintool manifest EXE      prints the embedded application manifest
//   wintool trust PEM         adds the certificate to the user's trusted roots
//   wintool messages EXE      prints each message of EXE's message table from ID 1 on, as
//                             "ID TEXT" with "LINE" as insertion string 1 and CR and LF
//                             escaped, until an ID has none

#include <windows.h>
// After windows.h, which they build on.
#include <shellapi.h>
#include <wincrypt.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

namespace {

std::wstring FromUtf8(const std::string& text) {
  if (text.empty()) return {};
  const int n =
      MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), n);
  return wide;
}

std::string ToUtf8(const std::wstring& wide) {
  if (wide.empty()) return {};
  const int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr,
                                    0, nullptr, nullptr);
  std::string text(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), text.data(), n,
                      nullptr, nullptr);
  return text;
}

int Run(const std::wstring& exe, const wchar_t* argumentFile) {
  std::ifstream in(argumentFile, std::ios::binary);
  const std::string arguments((std::istreambuf_iterator<char>(in)), {});
  std::wstring commandLine = L"\"" + exe + L"\"";
  if (!arguments.empty()) commandLine += L" " + FromUtf8(arguments);
  // The child writes to this tool's own standard streams, as under a redirecting batch file.
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
  startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(exe.c_str(), commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                      &startup, &process)) {
    std::fprintf(stderr, "wintool: cannot start: %lu\n", GetLastError());
    return 125;
  }
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD status = 0;
  GetExitCodeProcess(process.hProcess, &status);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return static_cast<int>(status);
}

int Attrib(const wchar_t* path, const std::wstring& letters) {
  DWORD attributes = 0;
  for (const wchar_t c : letters) {
    if (c == L'h') attributes |= FILE_ATTRIBUTE_HIDDEN;
    if (c == L's') attributes |= FILE_ATTRIBUTE_SYSTEM;
    if (c == L'r') attributes |= FILE_ATTRIBUTE_READONLY;
    if (c == L'a') attributes |= FILE_ATTRIBUTE_ARCHIVE;
  }
  if (attributes == 0) attributes = FILE_ATTRIBUTE_NORMAL;
  return SetFileAttributesW(path, attributes) ? 0 : 1;
}

int Version(const wchar_t* exe) {
  DWORD handle = 0;
  const DWORD size = GetFileVersionInfoSizeW(exe, &handle);
  if (size == 0) return 1;
  std::string data(size, '\0');
  if (!GetFileVersionInfoW(exe, 0, size, data.data())) return 1;
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  if (VerQueryValueW(data.data(), L"\\", reinterpret_cast<void**>(&fixed), &length)) {
    std::printf("FILEVERSION=%lu,%lu,%lu,%lu\n", HIWORD(fixed->dwFileVersionMS),
                LOWORD(fixed->dwFileVersionMS), HIWORD(fixed->dwFileVersionLS),
                LOWORD(fixed->dwFileVersionLS));
    std::printf("PRODUCTVERSION=%lu,%lu,%lu,%lu\n", HIWORD(fixed->dwProductVersionMS),
                LOWORD(fixed->dwProductVersionMS), HIWORD(fixed->dwProductVersionLS),
                LOWORD(fixed->dwProductVersionLS));
  }
  for (const wchar_t* name :
       {L"ProductName", L"InternalName", L"OriginalFilename", L"FileVersion", L"ProductVersion",
        L"CompanyName", L"LegalCopyright"}) {
    wchar_t* value = nullptr;
    const std::wstring key = std::wstring(L"\\StringFileInfo\\040904B0\\") + name;
    if (VerQueryValueW(data.data(), key.c_str(), reinterpret_cast<void**>(&value), &length)) {
      std::printf("%s=%s\n", ToUtf8(name).c_str(), ToUtf8(value).c_str());
    }
  }
  std::printf("icons=%u\n", ExtractIconExW(exe, -1, nullptr, nullptr, 0));
  return 0;
}

// Prints the application manifest embedded in the executable.
int Manifest(const wchar_t* exe) {
  const HMODULE module = LoadLibraryExW(exe, nullptr, LOAD_LIBRARY_AS_DATAFILE);
  if (module == nullptr) return 1;
  const HRSRC found = FindResourceW(module, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));
  const HGLOBAL loaded = found ? LoadResource(module, found) : nullptr;
  const void* data = loaded ? LockResource(loaded) : nullptr;
  if (data == nullptr) return 1;
  std::fwrite(data, 1, SizeofResource(module, found), stdout);
  return 0;
}

// Reads the message table the way Event Viewer does: from the image, by ID and language.
int Messages(const wchar_t* exe) {
  const HMODULE module = LoadLibraryExW(exe, nullptr, LOAD_LIBRARY_AS_DATAFILE);
  if (module == nullptr) return 1;
  wchar_t line[] = L"LINE";
  DWORD_PTR inserts[] = {reinterpret_cast<DWORD_PTR>(line)};
  for (DWORD id = 1;; ++id) {
    wchar_t* text = nullptr;
    const DWORD n = FormatMessageW(
        FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_ARGUMENT_ARRAY,
        module, id, MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US), reinterpret_cast<LPWSTR>(&text),
        0, reinterpret_cast<va_list*>(inserts));
    if (n == 0) break;
    std::string shown;
    for (const char c : ToUtf8(std::wstring(text, n))) {
      shown += c == '\r' ? std::string("\\r") : c == '\n' ? std::string("\\n") : std::string(1, c);
    }
    std::printf("%lu %s\n", id, shown.c_str());
    LocalFree(text);
  }
  return 0;
}

std::string Der(const wchar_t* pemFile) {
  std::ifstream in(pemFile, std::ios::binary);
  const std::string pem((std::istreambuf_iterator<char>(in)), {});
  DWORD size = 0;
  if (!CryptStringToBinaryA(pem.data(), static_cast<DWORD>(pem.size()), CRYPT_STRING_BASE64HEADER,
                            nullptr, &size, nullptr, nullptr)) {
    return {};
  }
  std::string der(size, '\0');
  CryptStringToBinaryA(pem.data(), static_cast<DWORD>(pem.size()), CRYPT_STRING_BASE64HEADER,
                       reinterpret_cast<BYTE*>(der.data()), &size, nullptr, nullptr);
  return der;
}

int Trust(const wchar_t* pemFile) {
  const std::string der = Der(pemFile);
  if (der.empty()) return 1;
  return CertAddEncodedCertificateToSystemStoreW(L"ROOT", reinterpret_cast<const BYTE*>(der.data()),
                                                 static_cast<DWORD>(der.size()))
             ? 0
             : 1;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc == 4 && std::wstring(argv[1]) == L"run") return Run(argv[2], argv[3]);
  if (argc == 4 && std::wstring(argv[1]) == L"attrib") return Attrib(argv[2], argv[3]);
  if (argc == 3 && std::wstring(argv[1]) == L"version") return Version(argv[2]);
  if (argc == 3 && std::wstring(argv[1]) == L"trust") return Trust(argv[2]);
  if (argc == 3 && std::wstring(argv[1]) == L"manifest") return Manifest(argv[2]);
  if (argc == 3 && std::wstring(argv[1]) == L"messages") return Messages(argv[2]);
  std::fprintf(stderr,
               "usage: wintool run EXE FILE | attrib PATH LIST | version EXE | trust PEM | manifest EXE"
               " | messages EXE\n");
  return 2;
}
