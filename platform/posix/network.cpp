#include "platform/network.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <string>

#include "base/failure.h"
#include "platform/posix/socket_io.h"
#include "platform/posix/tls.h"

namespace korvane {
namespace {

using posix::Deadline;
using posix::ErrnoText;

Failure SendFailure(const std::string& host, const std::string& why) {
  return Failure("cannot send to \"" + host + "\": " + why);
}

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
      throw SendFailure(host_, ErrnoText(error));
    }
    if (static_cast<std::size_t>(n) != datagram.size()) {
      throw SendFailure(host_, "the datagram was cut short");
    }
    // An error that the system already holds for this destination, such as the port
    // unreachable answer that a local receiver gives at once, means the datagram was lost.
    int pending = 0;
    socklen_t size = sizeof pending;
    if (::getsockopt(fd_, SOL_SOCKET, SO_ERROR, &pending, &size) == 0 && pending != 0) {
      throw SendFailure(host_, ErrnoText(pending));
    }
  }

 private:
  int fd_;
  std::string host_;
};

class PlainStream final : public StreamConnection {
 public:
  PlainStream(int fd, std::string host) : fd_(fd), host_(std::move(host)) {}
  ~PlainStream() override {
    if (!finished_) ::shutdown(fd_, SHUT_WR);
    ::close(fd_);
  }

  void SendAndFinish(std::string_view bytes, std::chrono::milliseconds limit) override {
    const Deadline deadline(limit);
    ExpectOpen();
    while (!bytes.empty()) {
      const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n >= 0) {
        bytes.remove_prefix(static_cast<std::size_t>(n));
        continue;
      }
      const int error = errno;
      if (error == EINTR) continue;
      if (error != EAGAIN && error != EWOULDBLOCK) throw SendFailure(host_, ErrnoText(error));
      if (!posix::WaitFor(fd_, POLLOUT, deadline)) {
        throw SendFailure(host_, posix::TimedOut(limit) + ": the receiver is not reading");
      }
    }
    finished_ = true;
    ::shutdown(fd_, SHUT_WR);
    AwaitClose(deadline, limit);
  }

 private:
  // A receiver that has already closed or reset would lose the frame without a word.
  void ExpectOpen() {
    pollfd p{fd_, POLLIN | POLLRDHUP, 0};
    if (::poll(&p, 1, 0) <= 0) return;
    char byte;
    const ssize_t n = ::recv(fd_, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    if (n == 0) throw SendFailure(host_, "the receiver closed the connection");
    if (n > 0) throw SendFailure(host_, "the receiver sent data: it does not take plain syslog");
    const int error = errno;
    if (error != EAGAIN && error != EWOULDBLOCK) throw SendFailure(host_, ErrnoText(error));
  }

  void AwaitClose(const Deadline& deadline, std::chrono::milliseconds limit) {
    for (;;) {
      if (!posix::WaitFor(fd_, POLLIN, deadline)) {
        throw SendFailure(host_,
                          posix::TimedOut(limit) + " waiting for the receiver to take the message");
      }
      char buffer[256];
      const ssize_t n = ::recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
      if (n == 0) return;
      if (n > 0) {
        throw SendFailure(host_, "the receiver answered with data: it does not take plain syslog");
      }
      const int error = errno;
      if (error == EINTR || error == EAGAIN || error == EWOULDBLOCK) continue;
      throw SendFailure(host_, ErrnoText(error));
    }
  }

  int fd_;
  std::string host_;
  bool finished_ = false;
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

struct Resolved {
  addrinfo* list = nullptr;
  ~Resolved() {
    if (list) ::freeaddrinfo(list);
  }
};

void Resolve(const std::string& host, std::uint16_t port, int socketType, Resolved& resolved) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = socketType;
  const int status =
      ::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &resolved.list);
  if (status != 0) {
    const std::string reason = status == EAI_SYSTEM ? ErrnoText(errno) : gai_strerror(status);
    throw Failure("cannot resolve host \"" + host + "\": " + reason);
  }
}

Failure ConnectFailure(const std::string& host, std::uint16_t port, const std::string& why) {
  return Failure("cannot connect to \"" + host + "\" port " + std::to_string(port) + ": " + why);
}

// Connects a new datagram socket to one address; returns it, or -1 with errno set.
int ConnectDatagram(const addrinfo& address, std::uint16_t localPort) {
  const int fd =
      ::socket(address.ai_family, address.ai_socktype | SOCK_CLOEXEC, address.ai_protocol);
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

// Connects a new non-blocking stream socket to one address within the deadline; returns it,
// or -1 with `why` set.
int ConnectStreamOnce(const addrinfo& address, std::uint16_t localPort, const Deadline& deadline,
                      std::chrono::milliseconds limit, std::string& why) {
  const int fd = ::socket(address.ai_family, address.ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK,
                          address.ai_protocol);
  if (fd < 0) {
    why = ErrnoText(errno);
    return -1;
  }
  int error = 0;
  if (localPort != 0 && !BindLocalPort(fd, address.ai_family, localPort)) {
    error = errno;
  } else if (::connect(fd, address.ai_addr, address.ai_addrlen) != 0) {
    error = errno;
    if (error == EINPROGRESS) {
      if (!posix::WaitFor(fd, POLLOUT, deadline)) {
        ::close(fd);
        why = posix::TimedOut(limit);
        return -1;
      }
      socklen_t size = sizeof error;
      if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0) error = errno;
    }
  }
  if (error != 0) {
    ::close(fd);
    why = ErrnoText(error);
    return -1;
  }
  return fd;
}

class PosixNetwork final : public Network {
 public:
  std::unique_ptr<DatagramSocket> ConnectUdp(const std::string& host, std::uint16_t port,
                                             std::uint16_t localPort) override {
    Resolved resolved;
    Resolve(host, port, SOCK_DGRAM, resolved);
    int error = EADDRNOTAVAIL;
    for (const addrinfo* address = resolved.list; address; address = address->ai_next) {
      const int fd = ConnectDatagram(*address, localPort);
      if (fd >= 0) return std::make_unique<PosixDatagramSocket>(fd, host);
      error = errno;
    }
    throw ConnectFailure(host, port, ErrnoText(error));
  }

  std::unique_ptr<StreamConnection> ConnectStream(const std::string& host, std::uint16_t port,
                                                  const StreamOptions& options) override {
    const Deadline step(options.budget);
    Resolved resolved;
    Resolve(host, port, SOCK_STREAM, resolved);
    std::string why = "no address to connect to";
    for (const addrinfo* address = resolved.list; address; address = address->ai_next) {
      if (step.Left().count() == 0) {
        why = posix::TimedOut(options.budget);
        break;
      }
      const std::chrono::milliseconds limit = std::min(step.Left(), options.perAddress);
      const int fd = ConnectStreamOnce(*address, options.localPort, Deadline(limit), limit, why);
      if (fd < 0) continue;
      if (options.tls) return posix::StartTls(fd, host, step);
      return std::make_unique<PlainStream>(fd, host);
    }
    throw ConnectFailure(host, port, why);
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
