#pragma once

// Helpers of the Windows network code: deadlines and bounded waits on a socket.

#include <winsock2.h>

#include <chrono>
#include <string>

namespace korvane::win32 {

class Deadline {
 public:
  explicit Deadline(std::chrono::milliseconds limit)
      : end_(std::chrono::steady_clock::now() + limit) {}
  /// The time left, never below zero.
  std::chrono::milliseconds Left() const {
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(end_ - std::chrono::steady_clock::now());
    return left.count() > 0 ? left : std::chrono::milliseconds(0);
  }

 private:
  std::chrono::steady_clock::time_point end_;
};

enum class Ready { kRead, kWrite };

/// Waits until the socket can be read (or has closed or failed) or written; false when the
/// deadline passes first.
bool WaitFor(SOCKET s, Ready what, const Deadline& deadline);

/// "timed out after N ms".
std::string TimedOut(std::chrono::milliseconds limit);

/// The description of a Winsock error code.
std::string SocketErrorText(int error);

}  // namespace korvane::win32
