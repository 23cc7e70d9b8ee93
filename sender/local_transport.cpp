#include "sender/local_transport.h"

#include "base/failure.h"
#include "base/quote.h"
#include "sender/stream_transport.h"
#include "sender/words.h"

namespace korvane {
namespace {

// The longest start of a UTF-8 frame of at most `octets` that ends on a character boundary.
std::string_view CutOnCharacter(std::string_view frame, std::size_t octets) {
  std::size_t end = std::min(octets, frame.size());
  while (end > 0 && end < frame.size() && (static_cast<unsigned char>(frame[end]) & 0xC0) == 0x80) {
    --end;
  }
  return frame.substr(0, end);
}

}  // namespace

LocalTransport::LocalTransport(LocalSockets& sockets, const Waiter& waiter,
                               const Destination& destination)
    : waiter_(waiter),
      name_("unix:" + destination.host),
      connectBy_(kConnectBudget, waiter.Clock()) {
  socket_ = sockets.Open(destination.host);
}

std::size_t LocalTransport::MaxFrameOctets() const {
  if (state_ == State::kConnected && !socket_->IsStream()) {
    return std::min(socket_->MaxDatagram(), kMaxFrame);
  }
  return kMaxFrame;
}

bool LocalTransport::Connect(bool wait) {
  if (state_ != State::kConnecting) return true;
  std::string why;
  // A listener with no room for a connection has none to wait for but the system's own: the
  // connect itself waits for it, within the bound, when asked to.
  switch (socket_->Connect(wait ? connectBy_.end() : SteadyTime(), why)) {
    case LocalStep::kDone:
      state_ = State::kConnected;
      return true;
    case LocalStep::kNoRoom:
      if (!connectBy_.Passed()) return false;
      why = "the socket took no connection " + Within(connectBy_);
      break;
    case LocalStep::kTooLong:
    case LocalStep::kFailed:
      break;
  }
  state_ = State::kFailed;
  failure_ = CannotSend(name_, why).what();
  return true;
}

// Connecting to a local socket never waits, but for a stream listener with a full queue.
bool LocalTransport::Advance() { return Connect(false); }

void LocalTransport::Finish() {
  while (!Connect(true)) {
  }
  if (state_ == State::kFailed) throw Failure(failure_);
}

void LocalTransport::Send(std::string_view frame) {
  if (state_ == State::kSent) throw Failure("the socket has already carried its message");
  Finish();
  state_ = State::kSent;
  const Deadline deadline(kSendLimit, waiter_.Clock());
  // syslog(3) ends each message on a stream with a NUL: the daemon's way of telling them apart.
  const std::string stream = socket_->IsStream() ? std::string(frame) + '\0' : std::string();
  std::string_view left = socket_->IsStream() ? std::string_view(stream) : frame;
  while (!left.empty()) {
    std::size_t written = 0;
    std::string why;
    switch (socket_->Write(left, written, why)) {
      case LocalStep::kDone:
        left.remove_prefix(socket_->IsStream() ? written : left.size());
        break;
      case LocalStep::kNoRoom: {
        if (deadline.Passed()) {
          Fail("the socket's queue had no room for the message " + Within(deadline));
        }
        waiter_.Wait({socket_->WaitingFor(), deadline.end()});
        break;
      }
      case LocalStep::kTooLong:
        // Framed before the socket said how much it takes: cut to that, as UDP cuts to its
        // largest datagram, on a character boundary.
        if (left.size() <= socket_->MaxDatagram()) Fail("Message too long");
        left = CutOnCharacter(left, socket_->MaxDatagram());
        if (left.empty()) Fail("Message too long");
        break;
      case LocalStep::kFailed:
        Fail(why);
    }
  }
}

void LocalTransport::Fail(const std::string& why) { throw CannotSend(name_, why); }

}  // namespace korvane
