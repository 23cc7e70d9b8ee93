#pragma once

// The plain TCP connection, written once over the few calls on a stream socket that differ
// between the halves.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/network.h"

namespace korvane {

/// A connected, non-blocking stream socket of one half: each call captures the system's
/// reason where it fails, and none waits.
class StreamSocket {
 public:
  virtual ~StreamSocket() = default;
  /// Sends what the system takes now: kDone with `count` sent.
  virtual Io Send(std::string_view bytes, std::size_t& count, std::string& why) = 0;
  /// Takes what has arrived: kDone with `count` read, 0 at the end of the stream.
  virtual Io Receive(char* buffer, std::size_t size, std::size_t& count, std::string& why) = 0;
  /// Ends this side of the stream; false, with the reason, when the system refuses.
  virtual bool ShutdownSend(std::string& why) = 0;
  /// The socket, as the system's one wait takes it.
  virtual std::intptr_t Handle() const = 0;
  virtual std::optional<std::size_t> Unacknowledged() = 0;
  virtual std::string PendingFailure() = 0;
};

/// The plain connection over the socket, which it owns.
std::unique_ptr<StreamPipe> PlainConnection(std::unique_ptr<StreamSocket> socket);

}  // namespace korvane
