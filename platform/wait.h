#pragma once

// The system's one wait, which every bounded wait of the program's network work goes through:
// for a socket to be read or written, or for a name lookup's answer, within a bound.

#include <chrono>
#include <cstdint>

namespace korvane {

/// What one call on a non-blocking socket or pipe did.
enum class Io {
  kDone,    ///< done, or part of it: the count says how much
  kWait,    ///< nothing now: it waits for what `Waiting` names
  kFailed,  ///< the system's reason is in `why`
};

/// What a step waits for before it can go on. The handle is the half's own: a socket (a
/// descriptor, or a Windows SOCKET), or what a lookup's answer is awaited on.
struct Wanted {
  enum class What { kReadable, kWritable, kAnswer };
  What what = What::kReadable;
  std::intptr_t handle = -1;
};

/// The system's one wait call.
class Waits {
 public:
  virtual ~Waits() = default;
  /// Waits until what is wanted has come, or `most` has passed; it may end sooner, as when a
  /// signal or an error cuts it short: the caller looks again.
  virtual void Wait(const Wanted& wanted, std::chrono::milliseconds most) = 0;
};

Waits& SystemWaits();

}  // namespace korvane
