#include "platform/posix/socket_io.h"

#include <poll.h>

#include <cerrno>
#include <cstring>

namespace korvane::posix {

bool WaitFor(int fd, short events, const Deadline& deadline) {
  for (;;) {
    pollfd p{fd, events, 0};
    const int n = ::poll(&p, 1, static_cast<int>(deadline.Left().count()));
    if (n > 0) return true;
    if (n == 0) return false;
    if (errno != EINTR) return true;  // let the socket call report it
  }
}

std::string ErrnoText(int error) { return std::strerror(error); }

}  // namespace korvane::posix
