#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/failure.h"
#include "platform/deadline.h"

namespace korvane {

/// A UDP socket connected to one remote address.
class DatagramSocket {
 public:
  virtual ~DatagramSocket() = default;
  /// Sends one datagram; false, with the reason, when the system refuses it or has already
  /// reported an error for the destination (such as port unreachable).
  virtual bool Send(std::string_view datagram, std::string& why) = 0;
};

/// What a read of a connection gave.
enum class Received {
  kData,         ///< bytes from the receiver, appended
  kNothing,      ///< nothing by then
  kEnd,          ///< the end of the receiver's side of the stream
  kCloseNotify,  ///< TLS: the receiver's close_notify; only the end of the stream may follow
  kReset,        ///< the connection was reset or failed; `why` says how
  kUnreadable,   ///< TLS: an alert, or a record that cannot be read; `why` says which
  kCertificateRequired,  ///< TLS: the receiver's alert, after asking for a client certificate,
                         ///< that it takes no session without one
};

/// A connection to a syslog receiver over TCP, plain or inside TLS: a pipe of bytes with the
/// facts of how it ended. What they mean for a message is the sender's to decide.
class StreamConnection {
 public:
  virtual ~StreamConnection() = default;

  /// Writes all of the bytes by `until`; false when the connection fails (with the reason in
  /// `why`) or the time runs out first (`why` empty). `written` tells how far it came.
  virtual bool Write(std::string_view bytes, SteadyTime until, std::size_t& written,
                     std::string& why) = 0;
  /// Appends what the receiver has sent to `into`, waiting for something until `until` at
  /// most. What the connection reads past on its own (TLS session tickets) is not data.
  virtual Received Read(std::string& into, SteadyTime until, std::string& why) = 0;
  /// Ends this side: for TLS the close_notify, written by `until`, then the end of the TCP
  /// stream; false, with the reason, when the connection refuses it.
  virtual bool End(SteadyTime until, std::string& why) = 0;
  /// What this side has sent, its end included, that the receiver's system has not
  /// acknowledged yet; unknown where the system does not tell.
  virtual std::optional<std::size_t> Unacknowledged() = 0;
  /// The failure the system holds for the connection, such as a reset that came after the end
  /// of the stream was read; empty when none.
  virtual std::string PendingFailure() = 0;
};

/// How a stream connection is made.
struct StreamOptions {
  bool tls = false;
  std::uint16_t localPort = 0;
  /// The bound for the whole step: resolving, connecting to each address in turn and, for
  /// TLS, the handshake.
  std::chrono::milliseconds budget{0};
  /// The bound for one address's connect; the last address has what is left of the step.
  std::chrono::milliseconds perAddress{0};
};

/// Why no socket was made, as facts: the step that failed and, as the description, the
/// system's reason. What they mean for the message, and its words for the caller, are the
/// sender's.
class ConnectFailure : public Failure {
 public:
  enum class Step {
    kResolve,               ///< the host has no address: the resolver's reason, or the bound
    kConnect,               ///< no address took the connection: the last one's reason
    kTlsSetup,              ///< TLS could not be set up on the connected socket
    kHandshake,             ///< the TLS handshake failed
    kHandshakeTimedOut,     ///< the TLS handshake ran out of time: the bound that ran out
    kCertificate,           ///< the system's verifier refused the receiver's certificate
    kNoCertificate,         ///< the receiver sent no certificate
    kCertificateUnchecked,  ///< the system could not check the certificate (reason optional)
    kClientCertificate,     ///< the receiver asked for a client certificate and ended the
                            ///< handshake without one
  };

  ConnectFailure(Step step, const std::string& why) : Failure(why), step_(step) {}

  Step step() const { return step_; }
  std::string why() const { return what(); }

 private:
  Step step_;
};

/// A socket on its way: resolving, connecting to each address in turn and, for TLS, the
/// handshake. It goes on only when asked, so that its waits are spent elsewhere.
class Pending {
 public:
  virtual ~Pending() = default;
  /// Goes on as far as it can without waiting; true once it is done, made or failed. A
  /// failure is held for Finish.
  virtual bool Advance() = 0;
};

/// A UDP socket on its way.
class PendingDatagram : public Pending {
 public:
  /// Goes on to the end within the bounds: the socket, kept here, or the ConnectFailure that
  /// says why there is none, raised again on every call.
  virtual DatagramSocket& Finish() = 0;
};

/// A stream connection on its way.
class PendingConnection : public Pending {
 public:
  /// Goes on to the end within the bounds: the connection, kept here until taken, or the
  /// ConnectFailure that says why there is none, raised again on every call.
  virtual StreamConnection& Finish() = 0;
  /// The connection, finished as Finish does, taken out: nothing is left behind.
  virtual std::unique_ptr<StreamConnection> Take() = 0;
};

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

  /// Starts resolving the host and connecting to the first address that takes the
  /// connection, each within the options' bounds; for TLS, the handshake follows, and the
  /// receiver's certificate is checked against the system's trust store and the host name or
  /// address given. Nothing waits here. A failure is a ConnectFailure: the step (resolving,
  /// connecting, the handshake or the certificate check) and the system's reason.
  virtual std::unique_ptr<PendingConnection> StartStream(const std::string& host,
                                                         std::uint16_t port,
                                                         const StreamOptions& options) = 0;

  /// This machine's host name, as the system reports it; empty when it has none.
  virtual std::string HostName() = 0;

  /// The clock that the network's bounds are measured on.
  virtual const SteadyClock& Clock() const = 0;
};

Network& SystemNetwork();

}  // namespace korvane
