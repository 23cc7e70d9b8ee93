#include "sender/udp_transport.h"

#include "sender/bounds.h"
#include "sender/words.h"

namespace korvane {

UdpTransport::UdpTransport(Network& network, const Destination& destination,
                           std::uint16_t localPort)
    : host_(destination.host),
      port_(destination.port),
      socket_(network.StartUdp(destination.host, destination.port, localPort, kConnectBudget)) {}

void UdpTransport::Finish() { Finished(*socket_, host_, port_); }

void UdpTransport::Send(std::string_view frame) {
  std::string why;
  if (!Finished(*socket_, host_, port_).Send(frame, why)) throw CannotSend(host_, why);
}

}  // namespace korvane
