#include "sender/stream_transport.h"

#include "base/failure.h"
#include "sender/octet_counting.h"

namespace korvane {

StreamTransport::StreamTransport(Network& network, const Destination& destination,
                                 std::uint16_t localPort) {
  StreamOptions options;
  options.tls = destination.transport == TransportKind::kTls;
  options.localPort = localPort;
  options.budget = kConnectBudget;
  options.perAddress = kAddressConnectLimit;
  pending_ = network.StartStream(destination.host, destination.port, options);
}

bool StreamTransport::Advance() { return !pending_ || pending_->Advance(); }

void StreamTransport::Ready() {
  if (!pending_) return;
  // Held until the connection is made or has failed for good: a second question gets the
  // same failure.
  connection_ = pending_->Finish();
  pending_.reset();
}

void StreamTransport::Send(std::string_view frame) {
  if (sent_) throw Failure("the connection has already carried its message");
  Ready();
  sent_ = true;
  std::unique_ptr<StreamConnection> connection = std::move(connection_);
  connection->SendAndFinish(FrameOctetCounted(frame), kSendLimit);
}

}  // namespace korvane
