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
  connection_ = network.ConnectStream(destination.host, destination.port, options);
}

void StreamTransport::Send(std::string_view frame) {
  if (!connection_) throw Failure("the connection has already carried its message");
  std::unique_ptr<StreamConnection> connection = std::move(connection_);
  connection->SendAndFinish(FrameOctetCounted(frame), kSendLimit);
}

}  // namespace korvane
