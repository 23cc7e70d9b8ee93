#pragma once

// The connect engine: from a host text to a UDP socket or a stream pipe, over the network
// calls of a half. The lookup, each address in turn with its share of the bound, the TLS
// handshake and the broadcast retry are decided here; the half answers with facts.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/network.h"
#include "platform/peer_name.h"
#include "sender/waiting.h"

namespace korvane {

/// A UDP socket connected to one remote address, or, when that one proves unreachable, to
/// the next.
class DatagramSocket {
 public:
  virtual ~DatagramSocket() = default;
  /// Sends one datagram; false, with the reason, when the system refuses it or has already
  /// reported an error for the destination (such as port unreachable).
  virtual bool Send(std::string_view datagram, std::string& why) = 0;
};

/// A socket on its way: resolving, connecting to each address in turn and, for TLS, the
/// handshake. It goes on only when asked, so that its waits are spent elsewhere.
class Connector {
 public:
  virtual ~Connector() = default;
  /// Goes on as far as it can without waiting; true once nothing is left to do: the socket
  /// made, or the failure held for Finish.
  virtual bool Advance() = 0;
};

class DatagramConnector : public Connector {
 public:
  /// Goes on to the end within the bounds: the socket, kept here, or the ConnectFailure that
  /// says why there is none, raised again on every call.
  virtual DatagramSocket& Finish() = 0;
};

class StreamConnector : public Connector {
 public:
  /// Goes on to the end within the bounds: the pipe, kept here until taken, or the
  /// ConnectFailure that says why there is none, raised again on every call.
  virtual StreamPipe& Finish() = 0;
  /// The pipe, finished as Finish does, taken out: nothing is left behind.
  virtual std::unique_ptr<StreamPipe> Take() = 0;
};

/// How a stream is made.
struct StreamOptions {
  bool tls = false;
  std::uint16_t localPort = 0;
  /// The bound for the whole step: resolving, connecting to each address in turn and, for
  /// TLS, the handshake.
  std::chrono::milliseconds budget{0};
  /// The bound for one address's connect; the last address has what is left of the step.
  std::chrono::milliseconds perAddress{0};
};

class Network {
 public:
  virtual ~Network() = default;

  /// Starts resolving the host (IPv4 and IPv6), within `budget`, to connect a UDP socket to
  /// the first address that takes it, trying each in the resolver's order; a send that the
  /// system reports unreachable goes on to the next address. A local port of 0 leaves the
  /// choice to the system. A broadcast address is allowed where the system asks for it.
  /// Nothing waits here.
  virtual std::unique_ptr<DatagramConnector> StartUdp(const std::string& host,
                                                      std::uint16_t port,
                                                      std::uint16_t localPort,
                                                      std::chrono::milliseconds budget) = 0;

  /// Starts resolving the host and connecting to the first address that takes the
  /// connection, each within the options' bounds; for TLS, the handshake follows, and the
  /// receiver's certificate is checked against the system's trust store and the host name or
  /// address given. Nothing waits here. A failure is a ConnectFailure: the step (resolving,
  /// connecting, the handshake or the certificate check) and the system's reason.
  virtual std::unique_ptr<StreamConnector> StartStream(const std::string& host,
                                                       std::uint16_t port,
                                                       const StreamOptions& options) = 0;

  /// This machine's host name, as the system reports it; empty when it has none.
  virtual std::string HostName() = 0;

  /// The loop that every wait of the network's work goes through, with its clock.
  virtual const Waiter& waiter() const = 0;
};

/// The peer's names for a host text; an internationalised name that has no A-label fails to
/// resolve.
PeerName NameOfPeer(const std::string& host, SocketSystem& system);

/// What a TLS client checks and sends for the peer: its name among the certificate's DNS
/// names and as SNI, or its address among the certificate's addresses and no SNI; TLS 1.2 at
/// the least; revocation from what costs no fetch; no client certificate.
TlsRequest TlsRequestFor(const PeerName& peer);

/// The network over one half's calls, waiting through the one loop.
class SocketNetwork final : public Network {
 public:
  SocketNetwork(SocketSystem& system, Waits& waits, const SteadyClock& clock)
      : system_(system), waiter_(waits, clock) {}

  std::unique_ptr<DatagramConnector> StartUdp(const std::string& host, std::uint16_t port,
                                              std::uint16_t localPort,
                                              std::chrono::milliseconds budget) override;
  std::unique_ptr<StreamConnector> StartStream(const std::string& host, std::uint16_t port,
                                               const StreamOptions& options) override;
  std::string HostName() override { return system_.HostName(); }
  const Waiter& waiter() const override { return waiter_; }

 private:
  SocketSystem& system_;
  Waiter waiter_;
};

/// The socket, finished within the network's bounds; why there is none is raised in the
/// sender's words.
DatagramSocket& Finished(DatagramConnector& connector, const std::string& host,
                         std::uint16_t port);
StreamPipe& Finished(StreamConnector& connector, const std::string& host, std::uint16_t port);

}  // namespace korvane
