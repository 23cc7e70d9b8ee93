#include "platform/posix/socket_io.h"

#include <poll.h>

#include <cstring>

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

}  // namespace korvane::posix
