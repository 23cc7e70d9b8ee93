#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "sender/bounds.h"
#include "sender/connector.h"
#include "sender/destination.h"
#include "sender/transport.h"

namespace korvane {

/// The bounds above for a stream from the given local port (0: any), inside TLS or not.
StreamOptions StreamOptionsFor(std::uint16_t localPort, bool tls);

/// RFC 6587 over TCP, or RFC 5425 over TLS: one message per connection, octet-counted or, for
/// a receiver of lines, as one line. The
/// connection is made while the program waits (Advance), or at the latest when it is needed.
/// The send ends the connection and waits for the receiver to close in turn, so that a
/// message that did not arrive is a failure of the send rather than silence.
class StreamTransport final : public Transport {
 public:
  /// Messages longer than this are cut; far beyond what a command line can hold.
  static constexpr std::size_t kMaxFrame = 1 << 20;

  StreamTransport(Network& network, const Destination& destination, std::uint16_t localPort);

  std::size_t MaxFrameOctets() const override { return kMaxFrame; }
  bool Advance() override { return connection_->Advance(); }
  void Finish() override;
  void Send(std::string_view frame) override;

 private:
  const Waiter& waiter_;
  std::string host_;
  std::uint16_t port_;
  bool tls_;
  StreamFraming framing_;
  std::unique_ptr<StreamConnector> connection_;
  bool sent_ = false;
};

}  // namespace korvane
