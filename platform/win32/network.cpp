#include "platform/network.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>

#include "base/failure.h"
#include "base/unicode.h"
#include "platform/plain_stream.h"
#include "platform/win32/socket_io.h"
#include "platform/win32/tls.h"
#include "platform/win32/win32_text.h"

namespace korvane {
namespace {

using win32::Until;
using win32::SocketErrorText;

// What an error says of the destination.
SocketError::Kind KindOf(int error) {
  using Kind = SocketError::Kind;
  switch (error) {
    case WSAECONNREFUSED:
      return Kind::kRefused;
    case WSAEHOSTUNREACH:
    case WSAENETUNREACH:
    case WSAEHOSTDOWN:
    case WSAENETDOWN:
      return Kind::kUnreachable;
    case WSAEADDRNOTAVAIL:
      return Kind::kNoAddress;
    case WSAECONNRESET:
      return Kind::kReset;
    default:
      return Kind::kOther;
  }
}

class Win32Datagram final : public SystemDatagram {
 public:
  explicit Win32Datagram(SOCKET s) : socket_(s) {}
  ~Win32Datagram() override { closesocket(socket_); }

  bool Send(std::string_view datagram, SocketError& error) override {
    const int n = send(socket_, datagram.data(), static_cast<int>(datagram.size()), 0);
    if (n == SOCKET_ERROR) return Failed(WSAGetLastError(), error);
    if (static_cast<std::size_t>(n) != datagram.size()) {
      error.why = "the datagram was cut short";
      return false;
    }
    // Port unreachable, when the system already knows it, shows as a failed read.
    if (win32::Ready(socket_, Until::kReadable)) {
      char byte;
      if (recv(socket_, &byte, 1, MSG_PEEK) == SOCKET_ERROR) {
        const int code = WSAGetLastError();
        if (code == WSAECONNRESET || code == WSAECONNREFUSED) return Failed(code, error);
      }
    }
    return true;
  }

 private:
  static bool Failed(int code, SocketError& error) {
    error.why = SocketErrorText(code);
    error.kind = KindOf(code);
    return false;
  }

  SOCKET socket_;
};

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

// A connected stream socket; its connection is written once above both halves.
class Win32StreamSocket final : public StreamSocket {
 public:
  explicit Win32StreamSocket(SOCKET s) : socket_(s), facts_(s, win32::SystemTcpInfo()) {}
  ~Win32StreamSocket() override { closesocket(socket_); }

  Io Send(std::string_view bytes, std::size_t& count, std::string& why) override {
    const Io done = Done(send(socket_, bytes.data(), static_cast<int>(bytes.size()), 0), count, why);
    if (done == Io::kDone) facts_.Handed(count);
    return done;
  }

  Io Receive(char* buffer, std::size_t size, std::size_t& count, std::string& why) override {
    return Done(recv(socket_, buffer, static_cast<int>(size), 0), count, why);
  }

  bool ShutdownSend(std::string& why) override {
    if (!win32::EndSending(socket_, why)) return false;
    facts_.Ended();
    return true;
  }

  std::intptr_t Handle() const override { return static_cast<std::intptr_t>(socket_); }

  std::optional<std::size_t> Unacknowledged() override { return facts_.Unacknowledged(); }
  std::string PendingFailure() override { return facts_.PendingFailure(); }

 private:
  static Io Done(int n, std::size_t& count, std::string& why) {
    if (n != SOCKET_ERROR) {
      count = static_cast<std::size_t>(n);
      return Io::kDone;
    }
    const int error = WSAGetLastError();
    if (error == WSAEWOULDBLOCK) return Io::kWait;
    why = SocketErrorText(error);
    return Io::kFailed;
  }

  SOCKET socket_;
  win32::StreamFacts facts_;
};

const sockaddr* Raw(const SocketAddress& address) {
  return reinterpret_cast<const sockaddr*>(address.bytes.data());
}
int Length(const SocketAddress& address) { return static_cast<int>(address.length); }

// An IPv6 socket of Windows takes IPv6 alone unless told otherwise, where Linux's takes an
// IPv4-mapped address too ([::ffff:127.0.0.1]): told here, so that both connect alike.
void TakeMappedAddresses(SOCKET s, const SocketAddress& address) {
  if (address.family != AF_INET6) return;
  const DWORD off = 0;
  setsockopt(s, IPPROTO_IPV6, IPV6_V6ONLY, reinterpret_cast<const char*>(&off), sizeof off);
}

bool BindLocalPort(SOCKET s, const SocketAddress& remote, std::uint16_t localPort) {
  const SocketAddress local = LocalAddressFor(remote, localPort);
  return bind(s, Raw(local), Length(local)) == 0;
}

// IdnToAscii, in kernel32 from Windows 8 on and in normaliz.dll before: looked up when a name
// beyond ASCII is first met.
using IdnToAsciiFunction = int(WINAPI*)(DWORD, LPCWSTR, int, LPWSTR, int);

IdnToAsciiFunction LookUpIdnToAscii() {
  for (const wchar_t* module : {L"kernel32.dll", L"normaliz.dll"}) {
    HMODULE handle = GetModuleHandleW(module);
    if (handle == nullptr) handle = LoadLibraryW(module);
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

// The TLS session of Schannel's on its way, over the connected socket it took over.
class Win32TlsHandshake final : public TlsHandshake {
 public:
  explicit Win32TlsHandshake(std::unique_ptr<win32::TlsConnection> tls) : tls_(std::move(tls)) {}

  bool Advance() override { return tls_->Handshake(); }
  Wanted WaitingFor() const override {
    return {tls_->WantsToWrite() ? Wanted::What::kWritable : Wanted::What::kReadable,
            static_cast<std::intptr_t>(tls_->Socket())};
  }
  std::unique_ptr<StreamPipe> Take() override { return std::move(tls_); }

 private:
  std::unique_ptr<win32::TlsConnection> tls_;
};

// A non-blocking connect on its way.
class Win32StreamStart final : public SystemStreamStart {
 public:
  explicit Win32StreamStart(SOCKET s) : socket_(s) {}
  ~Win32StreamStart() override {
    if (socket_ != INVALID_SOCKET) closesocket(socket_);
  }

  StreamProgress Progress(SocketError& error) override {
    if (!win32::Ready(socket_, Until::kWritable)) return StreamProgress::kWaiting;
    int code = 0;
    int size = sizeof code;
    if (getsockopt(socket_, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&code), &size) != 0) {
      code = WSAGetLastError();
    }
    if (code != 0) {
      error.why = SocketErrorText(code);
      error.kind = KindOf(code);
      return StreamProgress::kFailed;
    }
    return StreamProgress::kDone;
  }

  Wanted WaitingFor() const override {
    return {Wanted::What::kWritable, static_cast<std::intptr_t>(socket_)};
  }

  std::unique_ptr<StreamPipe> TakePlain() override {
    return PlainConnection(
        std::make_unique<Win32StreamSocket>(std::exchange(socket_, INVALID_SOCKET)));
  }

  // The TLS connection takes the socket over, closing it on a failure too.
  std::unique_ptr<TlsHandshake> StartTls(const TlsRequest& request) override {
    return std::make_unique<Win32TlsHandshake>(
        win32::StartTls(std::exchange(socket_, INVALID_SOCKET), request));
  }

 private:
  SOCKET socket_;
};

class Win32Sockets final : public SocketSystem {
 public:
  std::string AsciiName(const std::string& name, SocketError& error) override {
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

  Win32Sockets() {
    WSADATA data{};
    startupError_ = WSAStartup(MAKEWORD(2, 2), &data);
  }
  ~Win32Sockets() override {
    if (startupError_ == 0) WSACleanup();
  }

  std::unique_ptr<SystemLookup> StartResolve(const std::string& host, std::uint16_t port,
                                             SocketKind kind, bool numeric) override {
    ExpectStarted();
    return std::make_unique<Win32Lookup>(host, port, kind, numeric);
  }

  std::unique_ptr<SystemDatagram> ConnectDatagram(const SocketAddress& address,
                                                  std::uint16_t localPort, bool allowBroadcast,
                                                  SocketError& error) override {
    const SOCKET s = socket(address.family, address.type, address.protocol);
    if (s == INVALID_SOCKET) {
      error.why = SocketErrorText(WSAGetLastError());
      return nullptr;
    }
    TakeMappedAddresses(s, address);
    const BOOL on = TRUE;
    const bool ok =
        (localPort == 0 || BindLocalPort(s, address, localPort)) &&
        (!allowBroadcast || setsockopt(s, SOL_SOCKET, SO_BROADCAST,
                                       reinterpret_cast<const char*>(&on), sizeof on) == 0) &&
        connect(s, Raw(address), Length(address)) == 0;
    if (!ok) {
      const int code = WSAGetLastError();
      closesocket(s);
      error.why = SocketErrorText(code);
      error.broadcastRefused = code == WSAEACCES && !allowBroadcast;
      return nullptr;
    }
    return std::make_unique<Win32Datagram>(s);
  }

  std::unique_ptr<SystemStreamStart> StartStream(const SocketAddress& address,
                                                 std::uint16_t localPort,
                                                 SocketError& error) override {
    const SOCKET s = socket(address.family, address.type, address.protocol);
    if (s == INVALID_SOCKET) {
      error.why = SocketErrorText(WSAGetLastError());
      return nullptr;
    }
    TakeMappedAddresses(s, address);
    u_long nonBlocking = 1;
    int code = 0;
    if (ioctlsocket(s, FIONBIO, &nonBlocking) != 0 ||
        (localPort != 0 && !BindLocalPort(s, address, localPort))) {
      code = WSAGetLastError();
    } else if (::connect(s, Raw(address), Length(address)) != 0) {
      code = WSAGetLastError();
      if (code == WSAEWOULDBLOCK) code = 0;
    }
    if (code != 0) {
      closesocket(s);
      error.why = SocketErrorText(code);
      error.kind = KindOf(code);
      return nullptr;
    }
    return std::make_unique<Win32StreamStart>(s);
  }

  std::string HostName() override {
    wchar_t name[256] = {};
    DWORD size = 256;
    if (!GetComputerNameExW(ComputerNameDnsHostname, name, &size)) return {};
    return EncodeUtf8(win32::Text(std::wstring_view(name, size)));
  }

 private:
  void ExpectStarted() const {
    if (startupError_ != 0) {
      throw Failure("cannot start Windows Sockets: " + SocketErrorText(startupError_));
    }
  }

  int startupError_ = 0;
};

}  // namespace

SocketSystem& SystemSockets() {
  static Win32Sockets sockets;
  return sockets;
}

}  // namespace korvane
