#include "platform/network.h"

#include <dlfcn.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <string>
#include <utility>

#include "base/failure.h"
#include "platform/plain_stream.h"
#include "platform/posix/retry.h"
#include "platform/posix/socket_io.h"
#include "platform/posix/tls.h"

namespace korvane {
namespace {

using posix::ErrnoText;

// What an error says of the destination.
constexpr ErrorKind kErrorKinds[] = {
    {ECONNREFUSED, SocketError::Kind::kRefused},
    {EHOSTUNREACH, SocketError::Kind::kUnreachable},
    {ENETUNREACH, SocketError::Kind::kUnreachable},
    {EHOSTDOWN, SocketError::Kind::kUnreachable},
    {ENETDOWN, SocketError::Kind::kUnreachable},
    {EADDRNOTAVAIL, SocketError::Kind::kNoAddress},
    {ECONNRESET, SocketError::Kind::kReset},
};

class PosixDatagram final : public SystemDatagram {
 public:
  explicit PosixDatagram(int fd) : fd_(fd) {}
  ~PosixDatagram() override { ::close(fd_); }

  bool Send(std::string_view datagram, SocketError& error) override {
    const auto n =
        posix::RetryInterrupted([&] { return ::send(fd_, datagram.data(), datagram.size(), 0); });
    if (n.value < 0) return Failed(n.error, error);
    if (static_cast<std::size_t>(n.value) != datagram.size()) {
      error.why = "the datagram was cut short";
      return false;
    }
    // An error that the system already holds for this destination, such as the port
    // unreachable answer that a local receiver gives at once, means the datagram was lost.
    int pending = 0;
    socklen_t size = sizeof pending;
    if (::getsockopt(fd_, SOL_SOCKET, SO_ERROR, &pending, &size) == 0 && pending != 0) {
      return Failed(pending, error);
    }
    return true;
  }

 private:
  static bool Failed(int code, SocketError& error) {
    error.why = ErrnoText(code);
    error.kind = KindOf(code, kErrorKinds);
    return false;
  }

  int fd_;
};

// A connected stream socket; its connection is written once above both halves.
class PosixStreamSocket final : public StreamSocket {
 public:
  explicit PosixStreamSocket(int fd) : fd_(fd) {}
  ~PosixStreamSocket() override { ::close(fd_); }

  Io Send(std::string_view bytes, std::size_t& count, std::string& why) override {
    const auto n = posix::RetryInterrupted(
        [&] { return ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT); });
    return Done(n, count, why);
  }

  Io Receive(char* buffer, std::size_t size, std::size_t& count, std::string& why) override {
    const auto n =
        posix::RetryInterrupted([&] { return ::recv(fd_, buffer, size, MSG_DONTWAIT); });
    return Done(n, count, why);
  }

  bool ShutdownSend(std::string& why) override {
    if (::shutdown(fd_, SHUT_WR) == 0) return true;
    why = ErrnoText(errno);
    return false;
  }

  std::intptr_t Handle() const override { return fd_; }

  std::optional<std::size_t> Unacknowledged() override { return posix::Unacknowledged(fd_); }

  std::string PendingFailure() override {
    const int pending = posix::PendingError(fd_);
    return pending == 0 ? std::string() : ErrnoText(pending);
  }

 private:
  template <typename Result>
  static Io Done(const Result& n, std::size_t& count, std::string& why) {
    if (n.value >= 0) {
      count = static_cast<std::size_t>(n.value);
      return Io::kDone;
    }
    if (n.error == EAGAIN || n.error == EWOULDBLOCK) return Io::kWait;
    why = ErrnoText(n.error);
    return Io::kFailed;
  }

  int fd_;
};

const sockaddr* Raw(const SocketAddress& address) {
  return reinterpret_cast<const sockaddr*>(address.bytes.data());
}
socklen_t Length(const SocketAddress& address) { return static_cast<socklen_t>(address.length); }

bool BindLocalPort(int fd, const SocketAddress& remote, std::uint16_t localPort) {
  const SocketAddress local = LocalAddressFor(remote, localPort);
  return ::bind(fd, Raw(local), Length(local)) == 0;
}

// One name lookup in the background, with what it reads and writes.
struct Query {
  Query(const std::string& host, std::uint16_t port, SocketKind kind, bool numeric)
      : name(host), service(std::to_string(port)) {
    hints.ai_family = AF_UNSPEC;
    hints.ai_flags = numeric ? AI_NUMERICHOST : 0;
    hints.ai_socktype = kind == SocketKind::kStream ? SOCK_STREAM : SOCK_DGRAM;
    request.ar_name = name.c_str();
    request.ar_service = service.c_str();
    request.ar_request = &hints;
  }
  ~Query() {
    if (request.ar_result != nullptr) ::freeaddrinfo(request.ar_result);
  }
  Query(const Query&) = delete;
  Query& operator=(const Query&) = delete;

  std::string name;
  std::string service;
  addrinfo hints{};
  gaicb request{};
};

// libidn2, loaded when a name beyond ASCII is first met: a run with an ASCII name or an address
// pays nothing for it.
struct Idn2 {
  int (*toAscii)(const char* input, char** output, int flags) = nullptr;
  const char* (*describe)(int status) = nullptr;
  void (*release)(void* pointer) = nullptr;
  std::string missing;
};

const Idn2& Idn2Library() {
  static const Idn2 library = [] {
    Idn2 idn;
    void* handle = dlopen("libidn2.so.0", RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
      const char* why = dlerror();
      idn.missing = why ? why : "libidn2.so.0 is missing";
      return idn;
    }
    idn.toAscii = reinterpret_cast<decltype(idn.toAscii)>(dlsym(handle, "idn2_to_ascii_8z"));
    idn.describe = reinterpret_cast<decltype(idn.describe)>(dlsym(handle, "idn2_strerror"));
    idn.release = reinterpret_cast<decltype(idn.release)>(dlsym(handle, "idn2_free"));
    if (!idn.toAscii || !idn.describe || !idn.release) idn.missing = "libidn2.so.0 is incomplete";
    return idn;
  }();
  return library;
}

// A lookup in the background: a name server that answers late or never must not hold the run
// past its bound. An address is read at once, without the background.
class PosixLookup final : public SystemLookup {
 public:
  PosixLookup(const std::string& host, std::uint16_t port, SocketKind kind, bool numeric)
      : query_(std::make_unique<Query>(host, port, kind, numeric)) {
    gaicb* requests[] = {&query_->request};
    status_ = numeric ? ::getaddrinfo(query_->request.ar_name, query_->request.ar_service,
                                      &query_->hints, &query_->request.ar_result)
                      : ::getaddrinfo_a(GAI_NOWAIT, requests, 1, nullptr);
    if (status_ == EAI_SYSTEM) systemError_ = errno;
    background_ = !numeric && status_ == 0;
    if (background_) status_ = EAI_INPROGRESS;
  }

  ~PosixLookup() override {
    // A query that cannot be called back any more keeps its memory: the resolver's helper
    // thread may still write to it.
    if (background_ && status_ == EAI_INPROGRESS &&
        ::gai_cancel(&query_->request) != EAI_CANCELED &&
        ::gai_error(&query_->request) == EAI_INPROGRESS) {
      query_.release();
    }
  }

  bool Done() override {
    if (status_ == EAI_INPROGRESS) {
      status_ = ::gai_error(&query_->request);
      if (status_ == EAI_SYSTEM) systemError_ = errno;
    }
    return status_ != EAI_INPROGRESS;
  }

  Wanted WaitingFor() const override {
    return {Wanted::What::kAnswer, reinterpret_cast<std::intptr_t>(&query_->request)};
  }

  std::vector<SocketAddress> Take(SocketError& error) override {
    if (status_ != 0) {
      error.why = status_ == EAI_SYSTEM ? ErrnoText(systemError_) : gai_strerror(status_);
      return {};
    }
    addrinfo* list = query_->request.ar_result;
    query_->request.ar_result = nullptr;
    std::vector<SocketAddress> addresses;
    for (const addrinfo* info = list; info; info = info->ai_next) {
      addresses.push_back(MakeSocketAddress(info->ai_family, info->ai_socktype, info->ai_protocol,
                                            info->ai_addr, info->ai_addrlen));
    }
    ::freeaddrinfo(list);
    return addresses;
  }

 private:
  std::unique_ptr<Query> query_;
  int status_ = 0;
  int systemError_ = 0;
  bool background_ = false;
};

// A non-blocking connect on its way.
class PosixStreamStart final : public SystemStreamStart {
 public:
  explicit PosixStreamStart(int fd) : fd_(fd) {}
  ~PosixStreamStart() override {
    if (fd_ >= 0) ::close(fd_);
  }

  StreamProgress Progress(SocketError& error) override {
    pollfd p{fd_, POLLOUT, 0};
    if (posix::RetryInterrupted([&] { return ::poll(&p, 1, 0); }).value == 0) {
      return StreamProgress::kWaiting;
    }
    int code = 0;
    socklen_t size = sizeof code;
    if (::getsockopt(fd_, SOL_SOCKET, SO_ERROR, &code, &size) != 0) code = errno;
    if (code != 0) {
      error.why = ErrnoText(code);
      error.kind = KindOf(code, kErrorKinds);
      return StreamProgress::kFailed;
    }
    return StreamProgress::kDone;
  }

  Wanted WaitingFor() const override { return {Wanted::What::kWritable, fd_}; }

  std::unique_ptr<StreamPipe> TakePlain() override {
    return PlainConnection(std::make_unique<PosixStreamSocket>(std::exchange(fd_, -1)));
  }

  // The TLS connection takes the socket over, closing it on a failure too.
  std::unique_ptr<TlsHandshake> StartTls(const TlsRequest& request) override {
    return posix::StartTls(std::exchange(fd_, -1), request);
  }

 private:
  int fd_;
};

class PosixSockets final : public SocketSystem {
 public:
  std::string AsciiName(const std::string& name, SocketError& error) override {
    const Idn2& idn = Idn2Library();
    if (!idn.missing.empty()) {
      error.why = idn.missing;
      return {};
    }
    // IDNA 2008 without the transitional mappings, the input brought to NFC first.
    constexpr int kNfcInput = 1;
    constexpr int kNonTransitional = 8;
    char* ascii = nullptr;
    const int status = idn.toAscii(name.c_str(), &ascii, kNfcInput | kNonTransitional);
    if (status != 0) {
      error.why = idn.describe(status);
      return {};
    }
    std::string result(ascii);
    idn.release(ascii);
    return result;
  }

  std::unique_ptr<SystemLookup> StartResolve(const std::string& host, std::uint16_t port,
                                             SocketKind kind, bool numeric) override {
    return std::make_unique<PosixLookup>(host, port, kind, numeric);
  }

  std::unique_ptr<SystemDatagram> ConnectDatagram(const SocketAddress& address,
                                                  std::uint16_t localPort, bool allowBroadcast,
                                                  SocketError& error) override {
    const int fd = ::socket(address.family, address.type | SOCK_CLOEXEC, address.protocol);
    if (fd < 0) {
      error.why = ErrnoText(errno);
      return nullptr;
    }
    const int on = 1;
    const bool ok =
        (localPort == 0 || BindLocalPort(fd, address, localPort)) &&
        (!allowBroadcast || ::setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on) == 0) &&
        ::connect(fd, Raw(address), Length(address)) == 0;
    if (!ok) {
      const int code = errno;
      ::close(fd);
      error.why = ErrnoText(code);
      error.broadcastRefused = code == EACCES && !allowBroadcast;
      return nullptr;
    }
    return std::make_unique<PosixDatagram>(fd);
  }

  std::unique_ptr<SystemStreamStart> StartStream(const SocketAddress& address,
                                                 std::uint16_t localPort,
                                                 SocketError& error) override {
    const int fd =
        ::socket(address.family, address.type | SOCK_CLOEXEC | SOCK_NONBLOCK, address.protocol);
    if (fd < 0) {
      error.why = ErrnoText(errno);
      return nullptr;
    }
    int code = 0;
    if (localPort != 0 && !BindLocalPort(fd, address, localPort)) {
      code = errno;
    } else if (::connect(fd, Raw(address), Length(address)) != 0 && errno != EINPROGRESS) {
      code = errno;
    }
    if (code != 0) {
      ::close(fd);
      error.why = ErrnoText(code);
      error.kind = KindOf(code, kErrorKinds);
      return nullptr;
    }
    return std::make_unique<PosixStreamStart>(fd);
  }

  std::string HostName() override {
    char name[HOST_NAME_MAX + 1] = {};
    if (::gethostname(name, sizeof name - 1) != 0) return {};
    return name;
  }
};

}  // namespace

SocketSystem& SystemSockets() {
  static PosixSockets sockets;
  return sockets;
}

}  // namespace korvane
