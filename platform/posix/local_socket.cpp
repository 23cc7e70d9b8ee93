#include "platform/local_socket.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/posix/retry.h"

namespace korvane {
namespace {

using posix::CallResult;
using posix::RetryInterrupted;

// Linux refuses a datagram longer than the sending socket's buffer less 32 octets
// (unix_dgram_sendmsg), whatever the receiver's queue holds.
constexpr std::size_t kDatagramOverhead = 32;

std::chrono::milliseconds Left(SteadyTime until) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
  return std::max(left, std::chrono::milliseconds(0));
}

class PosixLocalSocket final : public LocalSocket {
 public:
  explicit PosixLocalSocket(std::string path) : path_(std::move(path)) {}
  ~PosixLocalSocket() override {
    if (fd_ >= 0) ::close(fd_);
  }

  LocalStep Connect(SteadyTime until, std::string& why) override {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path_.size() >= sizeof address.sun_path) return Failed(ENAMETOOLONG, why);
    std::memcpy(address.sun_path, path_.data(), path_.size());
    const auto* name = reinterpret_cast<const sockaddr*>(&address);
    const auto length = static_cast<socklen_t>(sizeof(sa_family_t) + path_.size() + 1);

    if (fd_ < 0 && !OpenSocket(SOCK_DGRAM, why)) return LocalStep::kFailed;
    auto made = RetryInterrupted([&] { return ::connect(fd_, name, length); });
    if (made.error == EPROTOTYPE && !stream_) {
      // The path is a stream socket, as some daemons listen: syslog(3) goes over to a stream.
      ::close(fd_);
      fd_ = -1;
      stream_ = true;
      if (!OpenSocket(SOCK_STREAM, why)) return LocalStep::kFailed;
      made = RetryInterrupted([&] { return ::connect(fd_, name, length); });
    }
    if (made.error == EAGAIN && stream_ && Left(until).count() > 0) {
      // A listener whose queue of connections is full: the system waits for room when the
      // socket blocks, as long as its send timeout lets it.
      made = ConnectWaiting(name, length, until);
    }
    if (made.error == 0) return LocalStep::kDone;
    if (made.error == EAGAIN) return LocalStep::kNoRoom;
    return Failed(made.error, why);
  }

  bool IsStream() const override { return stream_; }

  std::size_t MaxDatagram() const override {
    int buffer = 0;
    socklen_t size = sizeof buffer;
    if (::getsockopt(fd_, SOL_SOCKET, SO_SNDBUF, &buffer, &size) != 0 ||
        static_cast<std::size_t>(buffer) <= kDatagramOverhead) {
      return 0;
    }
    return static_cast<std::size_t>(buffer) - kDatagramOverhead;
  }

  LocalStep Write(std::string_view bytes, std::size_t& written, std::string& why) override {
    written = 0;
    const auto sent = RetryInterrupted(
        [&] { return ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT); });
    if (sent.error == EAGAIN || sent.error == EWOULDBLOCK) return LocalStep::kNoRoom;
    if (sent.error == EMSGSIZE && !stream_) return LocalStep::kTooLong;
    if (sent.error != 0) return Failed(sent.error, why);
    written = static_cast<std::size_t>(sent.value);
    return LocalStep::kDone;
  }

  Wanted WaitingFor() const override { return {Wanted::What::kWritable, fd_}; }

 private:
  bool OpenSocket(int type, std::string& why) {
    const auto made =
        RetryInterrupted([&] { return ::socket(AF_UNIX, type | SOCK_CLOEXEC | SOCK_NONBLOCK, 0); });
    if (made.error != 0) {
      Failed(made.error, why);
      return false;
    }
    fd_ = made.value;
    return true;
  }

  CallResult<int> ConnectWaiting(const sockaddr* name, socklen_t length,
                                 SteadyTime until) {
    const int flags = ::fcntl(fd_, F_GETFL);
    ::fcntl(fd_, F_SETFL, flags & ~O_NONBLOCK);
    CallResult<int> made{-1, EAGAIN};
    for (auto left = Left(until); left.count() > 0 && made.error == EAGAIN; left = Left(until)) {
      const timeval limit{static_cast<time_t>(left.count() / 1000),
                          static_cast<suseconds_t>(left.count() % 1000 * 1000)};
      ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
      made = RetryInterrupted([&] { return ::connect(fd_, name, length); });
    }
    ::fcntl(fd_, F_SETFL, flags);
    return made;
  }

  static LocalStep Failed(int error, std::string& why) {
    why = std::strerror(error);
    return LocalStep::kFailed;
  }

  std::string path_;
  int fd_ = -1;
  bool stream_ = false;
};

class PosixLocalSockets final : public LocalSockets {
 public:
  bool Available() const override { return true; }
  std::unique_ptr<LocalSocket> Open(const std::string& path) override {
    return std::make_unique<PosixLocalSocket>(path);
  }
};

}  // namespace

LocalSockets& SystemLocalSockets() {
  static PosixLocalSockets sockets;
  return sockets;
}

}  // namespace korvane
