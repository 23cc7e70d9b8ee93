#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace korvane {

/// A UDP socket connected to one remote address.
class DatagramSocket {
 public:
  virtual ~DatagramSocket() = default;
  /// Sends one datagram; a send the system refuses is a failure with the system's reason.
  virtual void Send(std::string_view datagram) = 0;
};

class Network {
 public:
  virtual ~Network() = default;

  /// Resolves the host (IPv4 and IPv6) and connects a UDP socket to the first address that
  /// takes it, trying each in the resolver's order. A local port of 0 leaves the choice to the
  /// system. A broadcast address is allowed where the system asks for it.
  virtual std::unique_ptr<DatagramSocket> ConnectUdp(const std::string& host, std::uint16_t port,
                                                     std::uint16_t localPort) = 0;

  /// This machine's host name, as the system reports it; empty when it has none.
  virtual std::string HostName() = 0;
};

Network& SystemNetwork();

}  // namespace korvane
