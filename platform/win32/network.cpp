#include "platform/network.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <string>

#include "platform/failure.h"
#include "platform/unicode.h"
#include "platform/win32/win32_text.h"

namespace korvane {
namespace {

class Win32DatagramSocket final : public DatagramSocket {
 public:
  Win32DatagramSocket(SOCKET s, std::string host) : socket_(s), host_(std::move(host)) {}
  ~Win32DatagramSocket() override { closesocket(socket_); }

  void Send(std::string_view datagram) override {
    const int n = send(socket_, datagram.data(), static_cast<int>(datagram.size()), 0);
    if (n == SOCKET_ERROR) {
      const int error = WSAGetLastError();
      throw Failure("cannot send to \"" + host_ + "\": " +
                    win32::ErrorText(static_cast<DWORD>(error)));
    }
    if (static_cast<std::size_t>(n) != datagram.size()) {
      throw Failure("cannot send to \"" + host_ + "\": the datagram was cut short");
    }
  }

 private:
  SOCKET socket_;
  std::string host_;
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

// Connects a new socket to one address; INVALID_SOCKET with `error` set when it cannot.
SOCKET ConnectOne(const ADDRINFOW& address, std::uint16_t localPort, int& error) {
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
      ok = setsockopt(s, SOL_SOCKET, SO_BROADCAST, reinterpret_cast<const char*>(&on),
                      sizeof on) == 0 &&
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

class Win32Network final : public Network {
 public:
  Win32Network() {
    WSADATA data{};
    const int error = WSAStartup(MAKEWORD(2, 2), &data);
    if (error != 0) startupError_ = error;
  }
  ~Win32Network() override {
    if (startupError_ == 0) WSACleanup();
  }

  std::unique_ptr<DatagramSocket> ConnectUdp(const std::string& host, std::uint16_t port,
                                             std::uint16_t localPort) override {
    if (startupError_ != 0) {
      throw Failure("cannot start Windows Sockets: " +
                    win32::ErrorText(static_cast<DWORD>(startupError_)));
    }
    ADDRINFOW hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_DGRAM;
    hints.ai_protocol = IPPROTO_UDP;
    ADDRINFOW* found = nullptr;
    const std::wstring service = std::to_wstring(port);
    const int status =
        GetAddrInfoW(win32::WideFromUtf8(host).c_str(), service.c_str(), &hints, &found);
    if (status != 0) {
      throw Failure("cannot resolve host \"" + host + "\": " +
                    win32::ErrorText(static_cast<DWORD>(status)));
    }
    int error = WSAEADDRNOTAVAIL;
    for (const ADDRINFOW* address = found; address != nullptr; address = address->ai_next) {
      const SOCKET s = ConnectOne(*address, localPort, error);
      if (s != INVALID_SOCKET) {
        FreeAddrInfoW(found);
        return std::make_unique<Win32DatagramSocket>(s, host);
      }
    }
    FreeAddrInfoW(found);
    throw Failure("cannot connect to \"" + host + "\" port " + std::to_string(port) + ": " +
                  win32::ErrorText(static_cast<DWORD>(error)));
  }

  std::string HostName() override {
    wchar_t name[256] = {};
    DWORD size = 256;
    if (!GetComputerNameExW(ComputerNameDnsHostname, name, &size)) return {};
    return EncodeUtf8(win32::Text(std::wstring_view(name, size)));
  }

 private:
  int startupError_ = 0;
};

}  // namespace

Network& SystemNetwork() {
  static Win32Network network;
  return network;
}

}  // namespace korvane
