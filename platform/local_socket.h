#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "platform/deadline.h"
#include "platform/wait.h"

namespace korvane {

/// What one step on a local socket came to.
enum class LocalStep {
  kDone,     // connected; or bytes taken: a datagram whole, a stream's bytes perhaps in part
  kNoRoom,   // not now: the receiver's queue is full
  kTooLong,  // a datagram longer than the socket takes
  kFailed,   // the system's reason is in `why`
};

/// A socket on this machine named by a path in the file system, such as the system log's
/// /dev/log. Nothing here waits unless it says so.
class LocalSocket {
 public:
  virtual ~LocalSocket() = default;

  /// Connects to the path: as a datagram socket, or, where the path is a stream socket, as a
  /// stream socket. A stream listener with no room for another connection is waited for
  /// until `until` at most, kNoRoom when it has none by then; an `until` that has passed
  /// never waits. A failure gives the system's reason.
  virtual LocalStep Connect(SteadyTime until, std::string& why) = 0;

  /// Once connected: true for a stream socket.
  virtual bool IsStream() const = 0;

  /// Once connected: the longest datagram the socket takes.
  virtual std::size_t MaxDatagram() const = 0;

  /// Writes from `bytes` without waiting; `written` tells how many were taken.
  virtual LocalStep Write(std::string_view bytes, std::size_t& written, std::string& why) = 0;

  /// What a write that found no room waits for: room in the receiver's queue.
  virtual Wanted WaitingFor() const = 0;
};

/// The system's local sockets: Linux has them for its log; Windows has none that a syslog
/// daemon listens on.
class LocalSockets {
 public:
  virtual ~LocalSockets() = default;
  virtual bool Available() const = 0;
  /// A socket for the path, not connected yet.
  virtual std::unique_ptr<LocalSocket> Open(const std::string& path) = 0;
};

LocalSockets& SystemLocalSockets();

}  // namespace korvane
