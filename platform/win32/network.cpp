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

class Win32DatagramSocket final : public DatagramSocket {
 public:
  Win32DatagramSocket(SOCKET s, std::string host) : socket_(s), host_(std::move(host)) {}
  ~Win32DatagramSocket() override { closesocket(socket_); }

  void Send(std::string_view datagram) override {
    const int n = send(socket_, datagram.data(), static_cast<int>(datagram.size()), 0);
    if (n == SOCKET_ERROR) {
      const int error = WSAGetLastError();
      throw CannotSend(host_, SocketErrorText(error));
    }
    if (static_cast<std::size_t>(n) != datagram.size()) {
      throw CannotSend(host_, "the datagram was cut short");
    }
    // Port unreachable, when the system already knows it, shows as a failed read.
    if (win32::WaitFor(socket_, Ready::kRead, Deadline(std::chrono::milliseconds(0)))) {
      char byte;
      if (recv(socket_, &byte, 1, MSG_PEEK) == SOCKET_ERROR) {
        const int error = WSAGetLastError();
        if (error == WSAECONNRESET || error == WSAECONNREFUSED) {
          throw CannotSend(host_, SocketErrorText(error));
        }
      }
    }
  }

 private:
  SOCKET socket_;
  std::string host_;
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
    while (!bytes.empty()) {
      const int n = send(socket_, bytes.data(), static_cast<int>(bytes.size()), 0);
      if (n != SOCKET_ERROR) {
        bytes.remove_prefix(static_cast<std::size_t>(n));
        continue;
      }
      const int error = WSAGetLastError();
      if (error != WSAEWOULDBLOCK) throw CannotSend(host_, SocketErrorText(error));
      if (!win32::WaitFor(socket_, Ready::kWrite, deadline)) {
        throw CannotSend(host_, TimedOut(limit) + ": the receiver is not reading");
      }
    }
    finished_ = true;
    shutdown(socket_, SD_SEND);
    for (;;) {
      if (!win32::WaitFor(socket_, Ready::kRead, deadline)) {
        throw CannotSend(host_, TimedOut(limit) + " waiting for the receiver to take the message");
      }
      char buffer[256];
      const int n = recv(socket_, buffer, sizeof buffer, 0);
      if (n == 0) return;
      if (n > 0) {
        throw CannotSend(host_, "the receiver answered with data: it does not take plain syslog");
      }
      const int error = WSAGetLastError();
      if (error != WSAEWOULDBLOCK) throw CannotSend(host_, SocketErrorText(error));
    }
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

class Win32Sockets final : public SocketSystem {
 public:
  Win32Sockets() {
    WSADATA data{};
    startupError_ = WSAStartup(MAKEWORD(2, 2), &data);
  }
  ~Win32Sockets() override {
    if (startupError_ == 0) WSACleanup();
  }

  std::vector<SocketAddress> Resolve(const std::string& host, std::uint16_t port, SocketKind kind,
                                     const Deadline&, SocketError& error) override {
    ExpectStarted();
    ADDRINFOW hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = kind == SocketKind::kStream ? SOCK_STREAM : SOCK_DGRAM;
    ADDRINFOW* list = nullptr;
    const int status = GetAddrInfoW(win32::WideFromUtf8(host).c_str(),
                                    std::to_wstring(port).c_str(), &hints, &list);
    if (status != 0) {
      error.why = SocketErrorText(status);
      return {};
    }
    std::vector<SocketAddress> addresses;
    for (const ADDRINFOW* info = list; info; info = info->ai_next) {
      addresses.push_back(MakeSocketAddress(info->ai_family, info->ai_socktype, info->ai_protocol,
                                            info->ai_addr, info->ai_addrlen));
    }
    FreeAddrInfoW(list);
    return addresses;
  }

  std::unique_ptr<DatagramSocket> ConnectDatagram(const SocketAddress& address,
                                                  std::uint16_t localPort, bool allowBroadcast,
                                                  const std::string& host,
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
    return std::make_unique<Win32DatagramSocket>(s, host);
  }

  std::unique_ptr<StreamConnection> ConnectStream(const SocketAddress& address,
                                                  const std::string& host,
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
    if (options.tls) return win32::StartTls(s, host, step);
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
