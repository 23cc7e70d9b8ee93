#include "platform/win32/lookup.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <string>

#include "base/unicode.h"
#include "platform/win32/socket_io.h"
#include "platform/win32/win32_text.h"

namespace korvane::win32 {
namespace {

// The two calls of an asynchronous lookup that the headers at hand do not declare; ws2_32
// has them from Windows 8 on.
using CancelLookup = int(WSAAPI*)(LPHANDLE);
using LookupResult = int(WSAAPI*)(LPOVERLAPPED);

template <typename Function>
Function Ws2Function(const char* name) {
  const HMODULE ws2 = GetModuleHandleW(L"ws2_32.dll");
  return ws2 ? reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(ws2, name)))
             : nullptr;
}

// One name lookup in the background, with what it writes; it outlives a lookup that cannot
// be cancelled in time.
struct Query {
  OVERLAPPED overlapped{};
  ADDRINFOEXW* result = nullptr;
  HANDLE cancel = nullptr;
  ~Query() {
    if (result != nullptr) FreeAddrInfoExW(result);
    if (overlapped.hEvent != nullptr) CloseHandle(overlapped.hEvent);
  }
};

// IdnToAscii, in kernel32 from Windows 8 on and in normaliz.dll before: looked up when a name
// beyond ASCII is first met.
using IdnToAsciiFunction = int(WINAPI*)(DWORD, LPCWSTR, int, LPWSTR, int);

IdnToAsciiFunction LookUpIdnToAscii() {
  for (const wchar_t* module : {L"kernel32.dll", L"normaliz.dll"}) {
    HMODULE handle = GetModuleHandleW(module);
    if (handle == nullptr) handle = LoadLibraryExW(module, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (handle == nullptr) continue;
    if (FARPROC found = GetProcAddress(handle, "IdnToAscii")) {
      return reinterpret_cast<IdnToAsciiFunction>(reinterpret_cast<void*>(found));
    }
  }
  return nullptr;
}

// The rules for a name's labels that Linux's conversion (libidn2, IDNA 2008) holds to and
// IdnToAscii without IDN_USE_STD3_ASCII_RULES does not: no label begins or ends with a hyphen,
// and none that holds characters beyond ASCII has two in its third and fourth places
// (RFC 5891, 4.2.3.1). The A-label holds only what a host text may (letters, digits,
// hyphens and underscores).
bool HostNameLabels(std::string_view name, std::string_view converted) {
  const bool ascii = std::all_of(converted.begin(), converted.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           c == '-' || c == '_' || c == '.';
  });
  if (!ascii) return false;
  // The label separators that the conversion takes: the full stop and its ideographic,
  // full-width and half-width forms.
  // Places are counted in characters: a surrogate pair is one.
  const std::u16string text = DecodeUtf8(name) + u'.';
  std::u32string label;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char32_t c = text[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (text[++i] - 0xDC00);
    }
    if (c != U'.' && c != 0x3002 && c != 0xFF0E && c != 0xFF61) {
      label += c;
      continue;
    }
    const bool beyond = std::any_of(label.begin(), label.end(), [](char32_t l) { return l >= 0x80; });
    if (!label.empty() && (label.front() == U'-' || label.back() == U'-')) return false;
    if (beyond && label.size() >= 4 && label.compare(2, 2, U"--") == 0) return false;
    label.clear();
  }
  return true;
}

// A lookup in the background: a name server that answers late or never must not hold the run
// past its bound.
class Win32Lookup final : public SystemLookup {
 public:
  Win32Lookup(const std::string& host, std::uint16_t port, SocketKind kind, bool numeric)
      : query_(std::make_unique<Query>()) {
    ADDRINFOEXW hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = kind == SocketKind::kStream ? SOCK_STREAM : SOCK_DGRAM;
    hints.ai_flags = numeric ? AI_NUMERICHOST : 0;
    query_->overlapped.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (query_->overlapped.hEvent == nullptr) {
      status_ = static_cast<int>(GetLastError());
      return;
    }
    status_ = GetAddrInfoExW(win32::WideFromUtf8(host).c_str(), std::to_wstring(port).c_str(),
                             NS_ALL, nullptr, &hints, &query_->result, nullptr, &query_->overlapped,
                             nullptr, &query_->cancel);
    if (status_ == WSA_IO_PENDING && LookupResultFunction() == nullptr) status_ = WSAEOPNOTSUPP;
  }

  ~Win32Lookup() override {
    if (status_ != WSA_IO_PENDING) return;
    static const auto cancelLookup = Ws2Function<CancelLookup>("GetAddrInfoExCancel");
    if (cancelLookup != nullptr) cancelLookup(&query_->cancel);
    // A cancelled lookup may still be writing to its query as it ends: unless it has already
    // ended, the query keeps its memory. Nothing waits here.
    if (WaitForSingleObject(query_->overlapped.hEvent, 0) != WAIT_OBJECT_0) query_.release();
  }

  bool Done() override {
    if (status_ == WSA_IO_PENDING &&
        WaitForSingleObject(query_->overlapped.hEvent, 0) == WAIT_OBJECT_0) {
      status_ = LookupResultFunction()(&query_->overlapped);
    }
    return status_ != WSA_IO_PENDING;
  }

  Wanted WaitingFor() const override {
    return {Wanted::What::kAnswer, reinterpret_cast<std::intptr_t>(query_->overlapped.hEvent)};
  }

  std::vector<SocketAddress> Take(SocketError& error) override {
    if (status_ != 0) {
      error.why = SocketErrorText(status_);
      return {};
    }
    std::vector<SocketAddress> addresses;
    for (const auto* info = query_->result; info != nullptr;
         info = reinterpret_cast<const ADDRINFOEXW*>(info->ai_next)) {
      addresses.push_back(MakeSocketAddress(info->ai_family, info->ai_socktype, info->ai_protocol,
                                            info->ai_addr, info->ai_addrlen));
    }
    return addresses;
  }

 private:
  static LookupResult LookupResultFunction() {
    static const auto lookupResult = Ws2Function<LookupResult>("GetAddrInfoExOverlappedResult");
    return lookupResult;
  }

  std::unique_ptr<Query> query_;
  int status_ = 0;
};

}  // namespace

std::unique_ptr<SystemLookup> StartLookup(const std::string& host, std::uint16_t port,
                                          SocketKind kind, bool numeric) {
  return std::make_unique<Win32Lookup>(host, port, kind, numeric);
}

std::string AsciiName(const std::string& name, SocketError& error) {
  static const IdnToAsciiFunction toAscii = LookUpIdnToAscii();
  if (toAscii == nullptr) {
    error.why = "the system has no IdnToAscii";
    return {};
  }
  // Without IDN_USE_STD3_ASCII_RULES, which Wine's IdnToAscii refuses every name with:
  // the labels it made are held to the same rules below.
  const std::wstring wide = win32::WideFromUtf8(name);
  wchar_t ascii[256];
  const int length = toAscii(0, wide.data(), static_cast<int>(wide.size()), ascii, 256);
  if (length <= 0) {
    error.why = win32::ErrorText(GetLastError());
    return {};
  }
  std::string result =
      EncodeUtf8(win32::Text(std::wstring_view(ascii, static_cast<std::size_t>(length))));
  if (!HostNameLabels(name, result)) {
    error.why = win32::ErrorText(ERROR_INVALID_NAME);
    return {};
  }
  return result;
}

}  // namespace korvane::win32
