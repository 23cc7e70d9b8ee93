#pragma once

// Helpers of the POSIX network code: bounded waits on a socket, error texts.

#include <string>

#include "platform/socket_policy.h"

namespace korvane::posix {

/// Waits until the socket is ready for `events` (POLLIN, POLLOUT); false when the deadline
/// passes first. Errors and hang-ups count as ready: the next call on the socket tells them.
bool WaitFor(int fd, short events, const Deadline& deadline);

std::string ErrnoText(int error);

}  // namespace korvane::posix
