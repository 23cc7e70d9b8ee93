#pragma once

// Helpers of the POSIX network code: deadlines, bounded waits on a socket, error texts.

#include <chrono>
#include <string>

namespace korvane::posix {

using SteadyClock = std::chrono::steady_clock;

class Deadline {
 public:
  explicit Deadline(std::chrono::milliseconds limit) : end_(SteadyClock::now() + limit) {}
  explicit Deadline(SteadyClock::time_point end) : end_(end) {}
  /// The time left, never below zero.
  std::chrono::milliseconds Left() const;
  SteadyClock::time_point end() const { return end_; }

 private:
  SteadyClock::time_point end_;
};

/// Waits until the socket is ready for `events` (POLLIN, POLLOUT); false when the deadline
/// passes first. Errors and hang-ups count as ready: the next call on the socket tells them.
bool WaitFor(int fd, short events, const Deadline& deadline);

/// "timed out after N ms".
std::string TimedOut(std::chrono::milliseconds limit);

std::string ErrnoText(int error);

}  // namespace korvane::posix
