#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace korvane {

/// A UDP socket connected to one remote address.
class DatagramSocket {
 public:
  virtual ~DatagramSocket() = default;
  /// Sends one datagram; a send the system refuses, or an error the system has already
  /// reported for the destination (such as port unreachable), is a failure with its reason.
  virtual void Send(std::string_view datagram) = 0;
};

using SteadyTime = std::chrono::steady_clock::time_point;

/// What a read of a connection gave: data, the end of the receiver's side, nothing by then,
/// or a failure.
enum class Received { kData, kEnd, kNothing, kFailed };

/// A connection to a syslog receiver over TCP, plain or inside TLS.
class StreamConnection {
 public:
  virtual ~StreamConnection() = default;

  /// Writes all of the bytes, then ends this side of the connection (TLS: close_notify, then
  /// the TCP end) and waits until the receiver has closed its side in turn, which a receiver
  /// does once it has read everything. All of it within `limit`. A receiver that closed
  /// before fails the send (`cannot send`); one that answers with data, has not closed by
  /// then, or resets leaves it unconfirmed (`not confirmed`), as ConfirmTaken decides: over
  /// TLS a reset with no end of stream before it counts as taken. The connection is finished
  /// afterwards.
  virtual void SendAndFinish(std::string_view bytes, std::chrono::milliseconds limit) = 0;

  // For a protocol that talks both ways (RELP), over plain TCP: the receiver answers each
  // frame. A connection that does not talk both ways fails both.

  /// Writes all of the bytes by `until`; false, with the reason, when the connection fails or
  /// the time runs out first. `written` tells how far it came.
  virtual bool Write(std::string_view bytes, SteadyTime until, std::size_t& written,
                     std::string& why);
  /// Appends what the receiver has sent to `into`, waiting for it until `until` at most.
  virtual Received Read(std::string& into, SteadyTime until, std::string& why);
};

/// How a stream connection is made.
struct StreamOptions {
  bool tls = false;
  std::uint16_t localPort = 0;
  /// The bound for the whole step: resolving, connecting to each address in turn and, for
  /// TLS, the handshake.
  std::chrono::milliseconds budget{5000};
  /// The bound for one address's connect; the last address has what is left of the step.
  std::chrono::milliseconds perAddress{2000};
};

/// A socket on its way: resolving, connecting to each address in turn and, for TLS, the
/// handshake. It goes on only when asked, so that its waits are spent elsewhere.
template <typename Socket>
class Pending {
 public:
  virtual ~Pending() = default;
  /// Goes on as far as it can without waiting; true once it is done, made or failed. A
  /// failure is held for Finish.
  virtual bool Advance() = 0;
  /// Goes on to the end within the bounds: the socket, or the failure that says why there is
  /// none.
  virtual std::unique_ptr<Socket> Finish() = 0;
};

using PendingDatagram = Pending<DatagramSocket>;
using PendingConnection = Pending<StreamConnection>;

class Network {
 public:
  virtual ~Network() = default;

  /// Starts resolving the host (IPv4 and IPv6), within `budget`, to connect a UDP socket to
  /// the first address that takes it, trying each in the resolver's order; a send that the
  /// system reports unreachable goes on to the next address. A local port of 0 leaves the
  /// choice to the system. A broadcast address is allowed where the system asks for it.
  /// Nothing waits here.
  virtual std::unique_ptr<PendingDatagram> StartUdp(const std::string& host, std::uint16_t port,
                                                    std::uint16_t localPort,
                                                    std::chrono::milliseconds budget) = 0;

  /// The same, waited for.
  std::unique_ptr<DatagramSocket> ConnectUdp(const std::string& host, std::uint16_t port,
                                             std::uint16_t localPort,
                                             std::chrono::milliseconds budget) {
    return StartUdp(host, port, localPort, budget)->Finish();
  }

  /// Starts resolving the host and connecting to the first address that takes the
  /// connection, each within the options' bounds; for TLS, the handshake follows, and the
  /// receiver's certificate is checked against the system's trust store and the host name or
  /// address given. Nothing waits here. A failure says why: refused, timed out, or the
  /// certificate check that failed.
  virtual std::unique_ptr<PendingConnection> StartStream(const std::string& host,
                                                         std::uint16_t port,
                                                         const StreamOptions& options) = 0;

  /// The same, waited for.
  std::unique_ptr<StreamConnection> ConnectStream(const std::string& host, std::uint16_t port,
                                                  const StreamOptions& options) {
    return StartStream(host, port, options)->Finish();
  }

  /// This machine's host name, as the system reports it; empty when it has none.
  virtual std::string HostName() = 0;
};

Network& SystemNetwork();

}  // namespace korvane
