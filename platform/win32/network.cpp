#include "platform/network.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "base/failure.h"
#include "base/unicode.h"
#include "platform/socket_policy.h"
#include "platform/win32/socket_io.h"
#include "platform/win32/tls.h"
#include "platform/win32/win32_text.h"

namespace korvane {
namespace {

using win32::Ready;
using win32::SocketErrorText;

// The errors that say this address cannot be reached, where another one may be.
bool IsUnreachable(int error) {
  return error == WSAECONNRESET || error == WSAECONNREFUSED || error == WSAEHOSTUNREACH ||
         error == WSAENETUNREACH || error == WSAEADDRNOTAVAIL;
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
    if (win32::WaitFor(socket_, Ready::kRead, Deadline(std::chrono::milliseconds(0)))) {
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
    error.unreachable = IsUnreachable(code);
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

class PlainStream final : public StreamConnection {
 public:
  PlainStream(SOCKET s, std::string host) : socket_(s), host_(std::move(host)) {}
  ~PlainStream() override {
    if (!finished_) shutdown(socket_, SD_SEND);
    closesocket(socket_);
  }

  void SendAndFinish(std::string_view bytes, std::chrono::milliseconds limit) override {
    const Deadline deadline(limit);
    ExpectOpen();
    std::size_t written = 0;
    while (written < bytes.size()) {
      const int n =
          send(socket_, bytes.data() + written, static_cast<int>(bytes.size() - written), 0);
      if (n != SOCKET_ERROR) {
        written += static_cast<std::size_t>(n);
        continue;
      }
      const int error = WSAGetLastError();
      if (error != WSAEWOULDBLOCK) {
        if (written == 0) throw CannotSend(host_, SocketErrorText(error));
        throw NotConfirmed(host_, "reset the connection: " + SocketErrorText(error));
      }
      if (!win32::WaitFor(socket_, Ready::kWrite, deadline)) {
        throw NotConfirmed(host_, "is not reading: " + TimedOut(limit));
      }
    }
    finished_ = true;
    const StreamEnding ending = win32::AwaitEnding(
        socket_, deadline, [this](int& error) { return win32::ReadRaw(socket_, true, error); });
    ConfirmTaken(host_, ending, false, limit);
  }

 private:
  // A receiver that has already closed or reset would lose the frame without a word.
  void ExpectOpen() {
    if (!win32::WaitFor(socket_, Ready::kRead, Deadline(std::chrono::milliseconds(0)))) return;
    char byte;
    const int n = recv(socket_, &byte, 1, MSG_PEEK);
    if (n == 0) throw CannotSend(host_, "the receiver closed the connection");
    if (n > 0) throw CannotSend(host_, "the receiver sent data: it does not take plain syslog");
    const int error = WSAGetLastError();
    if (error != WSAEWOULDBLOCK) throw CannotSend(host_, SocketErrorText(error));
  }

  SOCKET socket_;
  std::string host_;
  bool finished_ = false;
};

const sockaddr* Raw(const SocketAddress& address) {
  return reinterpret_cast<const sockaddr*>(address.bytes.data());
}
int Length(const SocketAddress& address) { return static_cast<int>(address.length); }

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

class Win32Sockets final : public SocketSystem {
 public:
  std::string AsciiName(const std::string& name, SocketError& error) override {
    static const IdnToAsciiFunction toAscii = LookUpIdnToAscii();
    if (toAscii == nullptr) {
      error.why = "the system has no IdnToAscii";
      return {};
    }
    constexpr DWORD kStd3Rules = 0x02;  // IDN_USE_STD3_ASCII_RULES: a host name's letters only
    const std::wstring wide = win32::WideFromUtf8(name);
    wchar_t ascii[256];
    const int length =
        toAscii(kStd3Rules, wide.data(), static_cast<int>(wide.size()), ascii, 256);
    if (length <= 0) {
      error.why = win32::ErrorText(GetLastError());
      return {};
    }
    return EncodeUtf8(win32::Text(std::wstring_view(ascii, static_cast<std::size_t>(length))));
  }

  Win32Sockets() {
    WSADATA data{};
    startupError_ = WSAStartup(MAKEWORD(2, 2), &data);
  }
  ~Win32Sockets() override {
    if (startupError_ == 0) WSACleanup();
  }

  std::vector<SocketAddress> Resolve(const std::string& host, std::uint16_t port, SocketKind kind,
                                     bool numeric, const Deadline& deadline,
                                     SocketError& error) override {
    ExpectStarted();
    ADDRINFOEXW hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = kind == SocketKind::kStream ? SOCK_STREAM : SOCK_DGRAM;
    hints.ai_flags = numeric ? AI_NUMERICHOST : 0;
    // Asked in the background and waited for within the deadline: a name server that answers
    // late or never must not hold the run past its bound.
    auto query = std::make_unique<Query>();
    query->overlapped.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (query->overlapped.hEvent == nullptr) {
      error.why = win32::ErrorText(GetLastError());
      return {};
    }
    int status = GetAddrInfoExW(win32::WideFromUtf8(host).c_str(), std::to_wstring(port).c_str(),
                                NS_ALL, nullptr, &hints, &query->result, nullptr,
                                &query->overlapped, nullptr, &query->cancel);
    static const auto cancelLookup = Ws2Function<CancelLookup>("GetAddrInfoExCancel");
    static const auto lookupResult = Ws2Function<LookupResult>("GetAddrInfoExOverlappedResult");
    if (status == WSA_IO_PENDING && lookupResult == nullptr) status = WSAEOPNOTSUPP;
    if (status == WSA_IO_PENDING) {
      const auto wait = static_cast<DWORD>(deadline.Left().count());
      if (WaitForSingleObject(query->overlapped.hEvent, wait) != WAIT_OBJECT_0) {
        if (cancelLookup != nullptr) cancelLookup(&query->cancel);
        // Once cancelled the lookup ends soon; one that does not keeps its memory.
        if (WaitForSingleObject(query->overlapped.hEvent, 100) != WAIT_OBJECT_0) query.release();
        error.timedOut = true;
        return {};
      }
      status = lookupResult(&query->overlapped);
    }
    if (status != 0) {
      error.why = SocketErrorText(status);
      return {};
    }
    std::vector<SocketAddress> addresses;
    for (const auto* info = query->result; info != nullptr;
         info = reinterpret_cast<const ADDRINFOEXW*>(info->ai_next)) {
      addresses.push_back(MakeSocketAddress(info->ai_family, info->ai_socktype, info->ai_protocol,
                                            info->ai_addr, info->ai_addrlen));
    }
    return addresses;
  }

  std::unique_ptr<SystemDatagram> ConnectDatagram(const SocketAddress& address,
                                                  std::uint16_t localPort, bool allowBroadcast,
                                                  SocketError& error) override {
    const SOCKET s = socket(address.family, address.type, address.protocol);
    if (s == INVALID_SOCKET) {
      error.why = SocketErrorText(WSAGetLastError());
      return nullptr;
    }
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

  std::unique_ptr<StreamConnection> ConnectStream(const SocketAddress& address,
                                                  const std::string& host, const PeerName& peer,
                                                  const StreamOptions& options,
                                                  const Deadline& connect, const Deadline& step,
                                                  SocketError& error) override {
    const SOCKET s = socket(address.family, address.type, address.protocol);
    if (s == INVALID_SOCKET) {
      error.why = SocketErrorText(WSAGetLastError());
      return nullptr;
    }
    u_long nonBlocking = 1;
    int code = 0;
    if (ioctlsocket(s, FIONBIO, &nonBlocking) != 0 ||
        (options.localPort != 0 && !BindLocalPort(s, address, options.localPort))) {
      code = WSAGetLastError();
    } else if (::connect(s, Raw(address), Length(address)) != 0) {
      code = WSAGetLastError();
      if (code == WSAEWOULDBLOCK) {
        if (!win32::WaitFor(s, Ready::kWrite, connect)) {
          closesocket(s);
          error.timedOut = true;
          return nullptr;
        }
        int size = sizeof code;
        if (getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&code), &size) != 0) {
          code = WSAGetLastError();
        }
      }
    }
    if (code != 0) {
      closesocket(s);
      error.why = SocketErrorText(code);
      return nullptr;
    }
    if (options.tls) return win32::StartTls(s, host, peer, step);
    return std::make_unique<PlainStream>(s, host);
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

Network& SystemNetwork() {
  static Win32Sockets sockets;
  static SocketNetwork network(sockets);
  return network;
}

}  // namespace korvane
