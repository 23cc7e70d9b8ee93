#include "platform/network.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <string>

#include "base/failure.h"
#include "base/unicode.h"
#include "platform/win32/socket_io.h"
#include "platform/win32/tls.h"
#include "platform/win32/win32_text.h"

namespace korvane {
namespace {

using win32::Deadline;
using win32::Ready;
using win32::SocketErrorText;

Failure SendFailure(const std::string& host, const std::string& why) {
  return Failure("cannot send to \"" + host + "\": " + why);
}

class Win32DatagramSocket final : public DatagramSocket {
 public:
  Win32DatagramSocket(SOCKET s, std::string host) : socket_(s), host_(std::move(host)) {}
  ~Win32DatagramSocket() override { closesocket(socket_); }

  void Send(std::string_view datagram) override {
    const int n = send(socket_, datagram.data(), static_cast<int>(datagram.size()), 0);
    if (n == SOCKET_ERROR) {
      const int error = WSAGetLastError();
      throw SendFailure(host_, SocketErrorText(error));
    }
    if (static_cast<std::size_t>(n) != datagram.size()) {
      throw SendFailure(host_, "the datagram was cut short");
    }
    // Port unreachable, when the system already knows it, shows as a failed read.
    if (win32::WaitFor(socket_, Ready::kRead, Deadline(std::chrono::milliseconds(0)))) {
      char byte;
      if (recv(socket_, &byte, 1, MSG_PEEK) == SOCKET_ERROR) {
        const int error = WSAGetLastError();
        if (error == WSAECONNRESET || error == WSAECONNREFUSED) {
          throw SendFailure(host_, SocketErrorText(error));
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
      if (error != WSAEWOULDBLOCK) throw SendFailure(host_, SocketErrorText(error));
      if (!win32::WaitFor(socket_, Ready::kWrite, deadline)) {
        throw SendFailure(host_, win32::TimedOut(limit) + ": the receiver is not reading");
      }
    }
    finished_ = true;
    shutdown(socket_, SD_SEND);
    for (;;) {
      if (!win32::WaitFor(socket_, Ready::kRead, deadline)) {
        throw SendFailure(host_,
                          win32::TimedOut(limit) + " waiting for the receiver to take the message");
      }
      char buffer[256];
      const int n = recv(socket_, buffer, sizeof buffer, 0);
      if (n == 0) return;
      if (n > 0) {
        throw SendFailure(host_, "the receiver answered with data: it does not take plain syslog");
      }
      const int error = WSAGetLastError();
      if (error != WSAEWOULDBLOCK) throw SendFailure(host_, SocketErrorText(error));
    }
  }

 private:
  // A receiver that has already closed or reset would lose the frame without a word.
  void ExpectOpen() {
    if (!win32::WaitFor(socket_, Ready::kRead, Deadline(std::chrono::milliseconds(0)))) return;
    char byte;
    const int n = recv(socket_, &byte, 1, MSG_PEEK);
    if (n == 0) throw SendFailure(host_, "the receiver closed the connection");
    if (n > 0) throw SendFailure(host_, "the receiver sent data: it does not take plain syslog");
    const int error = WSAGetLastError();
    if (error != WSAEWOULDBLOCK) throw SendFailure(host_, SocketErrorText(error));
  }

  SOCKET socket_;
  std::string host_;
  bool finished_ = false;
};

bool BindLocalPort(SOCKET s, int family, std::uint16_t localPort) {
  if (family == AF_INET6) {
    sockaddr_in6 local{};
    local.sin6_family = AF_INET6;
    local.sin6_port = htons(localPort);
    local.sin6_addr = in6addr_any;
    return bind(s, reinterpret_cast<sockaddr*>(&local), sizeof local) == 0;
  }
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_port = htons(localPort);
  local.sin_addr.s_addr = htonl(INADDR_ANY);
  return bind(s, reinterpret_cast<sockaddr*>(&local), sizeof local) == 0;
}

struct Resolved {
  ADDRINFOW* list = nullptr;
  ~Resolved() {
    if (list) FreeAddrInfoW(list);
  }
};

void Resolve(const std::string& host, std::uint16_t port, int socketType, Resolved& resolved) {
  ADDRINFOW hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = socketType;
  const int status = GetAddrInfoW(win32::WideFromUtf8(host).c_str(), std::to_wstring(port).c_str(),
                                  &hints, &resolved.list);
  if (status != 0) {
    throw Failure("cannot resolve host \"" + host + "\": " + SocketErrorText(status));
  }
}

Failure ConnectFailure(const std::string& host, std::uint16_t port, const std::string& why) {
  return Failure("cannot connect to \"" + host + "\" port " + std::to_string(port) + ": " + why);
}

// Connects a new datagram socket to one address; INVALID_SOCKET with `error` set when it
// cannot.
SOCKET ConnectDatagram(const ADDRINFOW& address, std::uint16_t localPort, int& error) {
  const SOCKET s = socket(address.ai_family, address.ai_socktype, address.ai_protocol);
  if (s == INVALID_SOCKET) {
    error = WSAGetLastError();
    return INVALID_SOCKET;
  }
  bool ok = localPort == 0 || BindLocalPort(s, address.ai_family, localPort);
  if (ok && connect(s, address.ai_addr, static_cast<int>(address.ai_addrlen)) != 0) {
    ok = false;
    // A broadcast destination needs the socket to ask for it.
    if (WSAGetLastError() == WSAEACCES) {
      const BOOL on = TRUE;
      ok = setsockopt(s, SOL_SOCKET, SO_BROADCAST, reinterpret_cast<const char*>(&on), sizeof on) ==
               0 &&
           connect(s, address.ai_addr, static_cast<int>(address.ai_addrlen)) == 0;
    }
  }
  if (!ok) {
    error = WSAGetLastError();
    closesocket(s);
    return INVALID_SOCKET;
  }
  return s;
}

// Connects a new non-blocking stream socket to one address within the limit;
// INVALID_SOCKET with `why` set when it cannot.
SOCKET ConnectStreamOnce(const ADDRINFOW& address, std::uint16_t localPort,
                         std::chrono::milliseconds limit, std::string& why) {
  const SOCKET s = socket(address.ai_family, address.ai_socktype, address.ai_protocol);
  if (s == INVALID_SOCKET) {
    why = SocketErrorText(WSAGetLastError());
    return INVALID_SOCKET;
  }
  u_long nonBlocking = 1;
  int error = 0;
  if (ioctlsocket(s, FIONBIO, &nonBlocking) != 0 ||
      (localPort != 0 && !BindLocalPort(s, address.ai_family, localPort))) {
    error = WSAGetLastError();
  } else if (connect(s, address.ai_addr, static_cast<int>(address.ai_addrlen)) != 0) {
    error = WSAGetLastError();
    if (error == WSAEWOULDBLOCK) {
      if (!win32::WaitFor(s, Ready::kWrite, Deadline(limit))) {
        closesocket(s);
        why = win32::TimedOut(limit);
        return INVALID_SOCKET;
      }
      int size = sizeof error;
      if (getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &size) != 0) {
        error = WSAGetLastError();
      }
    }
  }
  if (error != 0) {
    closesocket(s);
    why = SocketErrorText(error);
    return INVALID_SOCKET;
  }
  return s;
}

class Win32Network final : public Network {
 public:
  Win32Network() {
    WSADATA data{};
    startupError_ = WSAStartup(MAKEWORD(2, 2), &data);
  }
  ~Win32Network() override {
    if (startupError_ == 0) WSACleanup();
  }

  std::unique_ptr<DatagramSocket> ConnectUdp(const std::string& host, std::uint16_t port,
                                             std::uint16_t localPort) override {
    ExpectStarted();
    Resolved resolved;
    Resolve(host, port, SOCK_DGRAM, resolved);
    int error = WSAEADDRNOTAVAIL;
    for (const ADDRINFOW* address = resolved.list; address; address = address->ai_next) {
      const SOCKET s = ConnectDatagram(*address, localPort, error);
      if (s != INVALID_SOCKET) return std::make_unique<Win32DatagramSocket>(s, host);
    }
    throw ConnectFailure(host, port, SocketErrorText(error));
  }

  std::unique_ptr<StreamConnection> ConnectStream(const std::string& host, std::uint16_t port,
                                                  const StreamOptions& options) override {
    ExpectStarted();
    const Deadline step(options.budget);
    Resolved resolved;
    Resolve(host, port, SOCK_STREAM, resolved);
    std::string why = "no address to connect to";
    for (const ADDRINFOW* address = resolved.list; address; address = address->ai_next) {
      if (step.Left().count() == 0) {
        why = win32::TimedOut(options.budget);
        break;
      }
      const std::chrono::milliseconds limit = std::min(step.Left(), options.perAddress);
      const SOCKET s = ConnectStreamOnce(*address, options.localPort, limit, why);
      if (s == INVALID_SOCKET) continue;
      if (options.tls) return win32::StartTls(s, host, step);
      return std::make_unique<PlainStream>(s, host);
    }
    throw ConnectFailure(host, port, why);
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
  static Win32Network network;
  return network;
}

}  // namespace korvane
