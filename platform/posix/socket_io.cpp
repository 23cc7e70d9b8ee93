#include "platform/posix/socket_io.h"

#include <linux/sockios.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <cstring>
#include <thread>

#include "platform/posix/retry.h"

namespace korvane::posix {

bool WaitFor(int fd, short events, const Deadline& deadline) {
  pollfd p{fd, events, 0};
  // The time left is read afresh for each try, so an interrupted wait keeps its bound.
  const auto n =
      RetryInterrupted([&] { return ::poll(&p, 1, static_cast<int>(deadline.Left().count())); });
  return n.value != 0;  // an error lets the socket call report it
}

std::string ErrnoText(int error) { return std::strerror(error); }

std::optional<std::size_t> Unacknowledged(int fd) {
  int queued = 0;
  if (::ioctl(fd, SIOCOUTQ, &queued) != 0 || queued < 0) return std::nullopt;
  return static_cast<std::size_t>(queued);
}

void Cork(int fd, bool on) {
  const int value = on ? 1 : 0;
  ::setsockopt(fd, IPPROTO_TCP, TCP_CORK, &value, sizeof value);
}

void AcknowledgeAtOnce(int fd) {
  const int on = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_QUICKACK, &on, sizeof on);
}

int PendingError(int fd) {
  int error = 0;
  socklen_t size = sizeof error;
  if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0) return errno;
  return error;
}

StreamEnding AwaitEnding(int fd, const Deadline& deadline, const PeerReader& read) {
  StreamEnding ending;
  // A connection already reset refuses our end; the reads below still tell whether the
  // receiver ended its side before the reset. The pending error is not read before them: that
  // would clear the reset, and the next read would look like an end.
  const int refused = ::shutdown(fd, SHUT_WR) == 0 ? 0 : errno;
  ReadUntilEnd(
      ending, [&] { return WaitFor(fd, POLLIN, deadline); }, read, ErrnoText);
  // The end of the stream counts once everything sent is acknowledged, and no reset came: a
  // receiver that closed before our bytes reached it answers them with a reset instead.
  while (ending.closedInTurn && ending.reset.empty()) {
    if (const int pending = PendingError(fd); pending != 0) {
      ending.reset = ErrnoText(pending);
      break;
    }
    const std::optional<std::size_t> left = Unacknowledged(fd);
    if (!left || *left == 0) break;
    if (deadline.Passed()) {
      ending.timedOut = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  if (refused != 0 && !ending.closedInTurn && ending.reset.empty() && !ending.answered) {
    ending.reset = ErrnoText(refused);
  }
  if (const std::optional<std::size_t> left = Unacknowledged(fd))
    ending.allAcknowledged = *left == 0;
  return ending;
}

}  // namespace korvane::posix
