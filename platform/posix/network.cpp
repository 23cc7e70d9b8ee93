#include "platform/network.h"

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <string>

#include "platform/failure.h"

namespace korvane {
namespace {

class PosixDatagramSocket final : public DatagramSocket {
 public:
  PosixDatagramSocket(int fd, std::string host) : fd_(fd), host_(std::move(host)) {}
  ~PosixDatagramSocket() override { ::close(fd_); }

  void Send(std::string_view datagram) override {
    ssize_t n;
    do {
      n = ::send(fd_, datagram.data(), datagram.size(), 0);
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
      const int error = errno;
      throw Failure("cannot send to \"" + host_ + "\": " + std::strerror(error));
    }
    if (static_cast<std::size_t>(n) != datagram.size()) {
      throw Failure("cannot send to \"" + host_ + "\": the datagram was cut short");
    }
  }

 private:
  int fd_;
  std::string host_;
};

// Binds the socket to the local port, on the wildcard address of its family.
bool BindLocalPort(int fd, int family, std::uint16_t localPort) {
  if (family == AF_INET6) {
    sockaddr_in6 local{};
    local.sin6_family = AF_INET6;
    local.sin6_port = htons(localPort);
    local.sin6_addr = in6addr_any;
    return ::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) == 0;
  }
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_port = htons(localPort);
  local.sin_addr.s_addr = htonl(INADDR_ANY);
  return ::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) == 0;
}

// Connects a new socket to one resolved address; returns the socket, or -1 with errno set.
int ConnectOne(const addrinfo& address, std::uint16_t localPort) {
  const int fd = ::socket(address.ai_family, address.ai_socktype | SOCK_CLOEXEC,
                          address.ai_protocol);
  if (fd < 0) return -1;
  bool ok = localPort == 0 || BindLocalPort(fd, address.ai_family, localPort);
  if (ok && ::connect(fd, address.ai_addr, address.ai_addrlen) != 0) {
    ok = false;
    // The system refuses a broadcast destination to a socket that has not asked for it.
    if (errno == EACCES) {
      const int on = 1;
      ok = ::setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on) == 0 &&
           ::connect(fd, address.ai_addr, address.ai_addrlen) == 0;
    }
  }
  if (!ok) {
    const int error = errno;
    ::close(fd);
    errno = error;
    return -1;
  }
  return fd;
}

class PosixNetwork final : public Network {
 public:
  std::unique_ptr<DatagramSocket> ConnectUdp(const std::string& host, std::uint16_t port,
                                             std::uint16_t localPort) override {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_DGRAM;
    hints.ai_protocol = IPPROTO_UDP;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    const int status = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
    if (status != 0) {
      const std::string reason = status == EAI_SYSTEM ? std::strerror(errno) : gai_strerror(status);
      throw Failure("cannot resolve host \"" + host + "\": " + reason);
    }
    int error = EADDRNOTAVAIL;
    for (const addrinfo* address = found; address != nullptr; address = address->ai_next) {
      const int fd = ConnectOne(*address, localPort);
      if (fd >= 0) {
        ::freeaddrinfo(found);
        return std::make_unique<PosixDatagramSocket>(fd, host);
      }
      error = errno;
    }
    ::freeaddrinfo(found);
    throw Failure("cannot connect to \"" + host + "\" port " + service + ": " +
                  std::strerror(error));
  }

  std::string HostName() override {
    char name[HOST_NAME_MAX + 1] = {};
    if (::gethostname(name, sizeof name - 1) != 0) return {};
    return name;
  }
};

}  // namespace

Network& SystemNetwork() {
  static PosixNetwork network;
  return network;
}

}  // namespace korvane
