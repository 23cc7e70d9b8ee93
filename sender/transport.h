#pragma once

#include <cstddef>
#include <memory>
#include <string_view>

#include "platform/network.h"

namespace korvane {

/// Carries framed messages to the destination the sender was switched on with.
class Transport {
 public:
  virtual ~Transport() = default;
  /// The largest frame the transport carries whole.
  virtual std::size_t MaxFrameOctets() const = 0;
  /// Goes on with switching on, without waiting; true once nothing is left to do.
  virtual bool Advance() { return true; }
  /// Finishes switching on within its bounds; what made it fail is raised.
  virtual void Ready() {}
  /// Hands one frame over; a frame the system refuses is a failure with the system's reason.
  virtual void Send(std::string_view frame) = 0;
};

/// The socket a transport switches on with: on its way until it is made, then made.
template <typename Socket>
class PendingSocket {
 public:
  explicit PendingSocket(std::unique_ptr<Pending<Socket>> pending) : pending_(std::move(pending)) {}

  /// One turn without waiting; true once the socket is made or has failed.
  bool Advance() { return !pending_ || pending_->Advance(); }

  /// The socket, waited for within its bounds. A failure is held until the socket is made or
  /// has failed for good: a second call gets the same failure.
  Socket& Ready() {
    if (pending_) {
      made_ = pending_->Finish();
      pending_.reset();
    }
    return *made_;
  }

  /// The socket, waited for as Ready does, taken out: nothing is left behind.
  std::unique_ptr<Socket> Take() {
    Ready();
    return std::move(made_);
  }

 private:
  std::unique_ptr<Pending<Socket>> pending_;
  std::unique_ptr<Socket> made_;
};

}  // namespace korvane
