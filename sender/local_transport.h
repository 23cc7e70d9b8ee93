#pragma once

#include <memory>
#include <string>

#include "platform/local_socket.h"
#include "sender/destination.h"
#include "sender/transport.h"
#include "sender/waiting.h"

namespace korvane {

/// A socket on this machine, unix:/dev/log: the message in the local format of syslog(3), one
/// datagram, or over a stream socket followed by a NUL, as syslog(3) does where the path is
/// one. A datagram or a stream's bytes that the socket took sit in the daemon's queue: that
/// is the whole confirmation there is. Connected while the program waits (Advance), at the
/// latest when needed; a full queue is waited for within the bounds. Never inside TLS.
class LocalTransport final : public Transport {
 public:
  /// Far beyond what a command line can hold, for a stream; a datagram is cut to what the
  /// socket takes.
  static constexpr std::size_t kMaxFrame = 1 << 20;

  LocalTransport(LocalSockets& sockets, const Waiter& waiter, const Destination& destination);

  WireFormat Format() const override { return WireFormat::kLocal; }
  std::size_t MaxFrameOctets() const override;
  bool Advance() override;
  void Finish() override;
  void Send(std::string_view frame) override;

 private:
  enum class State { kConnecting, kConnected, kFailed, kSent };

  // One try at connecting, waiting until `until` at most; true once it is done, made or failed.
  bool Connect(bool wait);
  [[noreturn]] void Fail(const std::string& why);

  const Waiter& waiter_;
  std::string name_;  // unix:PATH, as the failure lines quote it
  std::unique_ptr<LocalSocket> socket_;
  Deadline connectBy_;
  State state_ = State::kConnecting;
  std::string failure_;
};

}  // namespace korvane
