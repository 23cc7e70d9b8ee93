#include "sender/udp_transport.h"

#include "sender/stream_transport.h"

namespace korvane {

UdpTransport::UdpTransport(Network& network, const Destination& destination,
                           std::uint16_t localPort)
    : socket_(network.StartUdp(destination.host, destination.port, localPort, kConnectBudget)) {}

}  // namespace korvane
