#pragma once

#include <cerrno>

namespace korvane::posix {

/// A system call's result, with the errno it left when it failed (0 otherwise).
template <typename T>
struct CallResult {
  T value;
  int error;
};

/// Makes the call, again as long as a signal interrupts it. errno is cleared before each try
/// and read right after it, so the error belongs to this call and no other.
template <typename Call>
auto RetryInterrupted(Call call) -> CallResult<decltype(call())> {
  for (;;) {
    errno = 0;
    const auto value = call();
    const int error = errno;
    if (value == -1 && error == EINTR) continue;
    return {value, value == -1 ? error : 0};
  }
}

}  // namespace korvane::posix
