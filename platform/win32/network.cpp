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
#include "platform/win32/lookup.h"
#include "platform/win32/socket_io.h"
#include "platform/win32/tls.h"
#include "platform/win32/win32_text.h"

namespace korvane {
namespace {

using win32::Until;
using win32::SocketErrorText;

// What an error says of the destination.
constexpr ErrorKind kErrorKinds[] = {
    {WSAECONNREFUSED, SocketError::Kind::kRefused},
    {WSAEHOSTUNREACH, SocketError::Kind::kUnreachable},
    {WSAENETUNREACH, SocketError::Kind::kUnreachable},
    {WSAEHOSTDOWN, SocketError::Kind::kUnreachable},
    {WSAENETDOWN, SocketError::Kind::kUnreachable},
    {WSAEADDRNOTAVAIL, SocketError::Kind::kNoAddress},
    {WSAECONNRESET, SocketError::Kind::kReset},
};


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
    error.kind = KindOf(code, kErrorKinds);
    return false;
  }

  SOCKET socket_;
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

// A socket for the address; none, with the reason, when the system gives none.
SOCKET OpenSocket(const SocketAddress& address, SocketError& error) {
  const SOCKET s = socket(address.family, address.type, address.protocol);
  if (s == INVALID_SOCKET) {
    error.why = SocketErrorText(WSAGetLastError());
    return s;
  }
  TakeMappedAddresses(s, address);
  return s;
}

bool BindLocalPort(SOCKET s, const SocketAddress& remote, std::uint16_t localPort) {
  const SocketAddress local = LocalAddressFor(remote, localPort);
  return bind(s, Raw(local), Length(local)) == 0;
}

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
      error.kind = KindOf(code, kErrorKinds);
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
    return win32::StartTls(std::exchange(socket_, INVALID_SOCKET), request);
  }

 private:
  SOCKET socket_;
};

class Win32Sockets final : public SocketSystem {
 public:
  std::string AsciiName(const std::string& name, SocketError& error) override {
    return win32::AsciiName(name, error);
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
    return win32::StartLookup(host, port, kind, numeric);
  }

  std::unique_ptr<SystemDatagram> ConnectDatagram(const SocketAddress& address,
                                                  std::uint16_t localPort, bool allowBroadcast,
                                                  SocketError& error) override {
    const SOCKET s = OpenSocket(address, error);
    if (s == INVALID_SOCKET) return nullptr;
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
    const SOCKET s = OpenSocket(address, error);
    if (s == INVALID_SOCKET) return nullptr;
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
      error.kind = KindOf(code, kErrorKinds);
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
