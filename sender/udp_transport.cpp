#include "sender/udp_transport.h"

#include "sender/stream_transport.h"

namespace korvane {

UdpTransport::UdpTransport(Network& network, const Destination& destination,
                           std::uint16_t localPort)
    : pending_(network.StartUdp(destination.host, destination.port, localPort, kConnectBudget)) {}

bool UdpTransport::Advance() { return !pending_ || pending_->Advance(); }

void UdpTransport::Ready() {
  if (!pending_) return;
  // Held until the socket is made or has failed for good: a second question gets the same
  // failure.
  socket_ = pending_->Finish();
  pending_.reset();
}

void UdpTransport::Send(std::string_view frame) {
  Ready();
  socket_->Send(frame);
}

}  // namespace korvane
