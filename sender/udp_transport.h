#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "sender/connector.h"
#include "sender/destination.h"
#include "sender/transport.h"

namespace korvane {

/// RFC 5426: one message a datagram, over a connected UDP socket. The host is resolved while
/// the program waits (Advance), or at the latest when the socket is needed.
class UdpTransport final : public Transport {
 public:
  /// The largest UDP payload over IPv4: 65,535 less the IP and UDP headers.
  static constexpr std::size_t kMaxDatagram = 65507;

  UdpTransport(Network& network, const Destination& destination, std::uint16_t localPort);

  std::size_t MaxFrameOctets() const override { return kMaxDatagram; }
  bool Advance() override { return socket_->Advance(); }
  void Finish() override;
  void Send(std::string_view frame) override;

 private:
  std::string host_;
  std::uint16_t port_;
  std::unique_ptr<DatagramConnector> socket_;
};

}  // namespace korvane
