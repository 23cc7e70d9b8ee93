#include "sender/udp_transport.h"

#include "sender/stream_transport.h"

namespace korvane {

UdpTransport::UdpTransport(Network& network, const Destination& destination,
                           std::uint16_t localPort)
    : socket_(network.ConnectUdp(destination.host, destination.port, localPort, kConnectBudget)) {}

void UdpTransport::Send(std::string_view frame) { socket_->Send(frame); }

}  // namespace korvane
