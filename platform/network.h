#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/failure.h"
#include "platform/deadline.h"
#include "platform/wait.h"

namespace korvane {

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
/// facts of how it ended. Nothing here waits: a call that cannot go on says so, and WaitingFor
/// names what it waits for. What the facts mean for a message is the sender's to decide.
class StreamPipe {
 public:
  virtual ~StreamPipe() = default;

  /// Hands over what the system takes now of `bytes`: kDone with `count` of them taken, perhaps
  /// not all; kWait; or kFailed, with the reason in `why`.
  virtual Io Write(std::string_view bytes, std::size_t& count, std::string& why) = 0;
  /// Appends what the receiver has sent to `into`; kNothing when nothing has come. What the
  /// connection reads past on its own (TLS session tickets) is not data.
  virtual Received Read(std::string& into, std::string& why) = 0;
  /// Ends this side: for TLS the close_notify, then the end of the TCP stream; kWait while the
  /// close_notify is on its way, kFailed with the reason when the connection refuses it.
  virtual Io End(std::string& why) = 0;
  /// What the last call that could not go on waits for.
  virtual Wanted WaitingFor() const = 0;
  /// What this side has sent, its end included, that the receiver's system has not
  /// acknowledged yet; unknown where the system does not tell.
  virtual std::optional<std::size_t> Unacknowledged() = 0;
  /// The failure the system holds for the connection, such as a reset that came after the end
  /// of the stream was read; empty when none.
  virtual std::string PendingFailure() = 0;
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

/// What a TLS client is to check and to send, decided once above both halves, which carry it
/// out with their own libraries.
struct TlsRequest {
  /// What the receiver's certificate must name: a name among its DNS names alone, never its
  /// subject's common name; an address among its IP addresses.
  std::string verify;
  bool address = false;
  /// The name sent as SNI; empty for an address (RFC 6066).
  std::string serverName;
  /// The lowest protocol taken, as TLS writes it (0x0303, TLS 1.2); a higher floor of the
  /// system's policy stays.
  int floor = 0x0303;
  /// Revocation from what costs no fetch: the receiver's stapled response where the library
  /// asks for one, the system's cache where it keeps one.
  bool stapledStatus = true;
  /// korvane has no client certificate: a receiver that asks gets the handshake without one.
  bool clientCertificate = false;
};

/// One address that a host resolved to, in the system's own socket-address form.
struct SocketAddress {
  int family = 0;
  int type = 0;
  int protocol = 0;
  std::array<unsigned char, 128> bytes{};
  std::size_t length = 0;
};

/// An address from the system's resolver: family, socket type, protocol and the bytes of the
/// system's socket address.
SocketAddress MakeSocketAddress(int family, int type, int protocol, const void* address,
                                std::size_t length);

/// The wildcard address of the remote address's family with the given port, for binding the
/// local end. Both systems lay out their IPv4 and IPv6 socket addresses alike: the family in
/// the first two bytes, the port in network order in the next two, and all zeros for the
/// wildcard.
SocketAddress LocalAddressFor(const SocketAddress& remote, std::uint16_t localPort);

enum class SocketKind { kDatagram, kStream };

/// Why one system call did not succeed, as facts.
struct SocketError {
  std::string why;
  /// The system refused a broadcast destination to a socket that had not asked for it.
  bool broadcastRefused = false;
  /// What the system's error says of the destination.
  enum class Kind {
    kOther,
    kRefused,      ///< nothing listens there, or its system refused the connection or datagram
    kUnreachable,  ///< no route to the host or its network, or the host is down
    kNoAddress,    ///< this machine cannot send from an address of that family
    kReset,        ///< the connection was reset
  };
  Kind kind = Kind::kOther;
};

/// One of a half's error codes, and what it says of the destination.
struct ErrorKind {
  int error;
  SocketError::Kind kind;
};

/// What the error says of the destination, as the half's table has it; kOther for one that
/// it does not name.
SocketError::Kind KindOf(int error, std::span<const ErrorKind> table);

/// A connected UDP socket of one half.
class SystemDatagram {
 public:
  virtual ~SystemDatagram() = default;
  /// Sends one datagram whole; false, with the reason in `error`, when the system refuses it
  /// or already holds an error for the destination, such as a port unreachable answer.
  virtual bool Send(std::string_view datagram, SocketError& error) = 0;
};

/// A name lookup of one half on its way.
class SystemLookup {
 public:
  virtual ~SystemLookup() = default;
  /// True once the answer is in; never waits.
  virtual bool Done() = 0;
  /// What the answer is awaited on.
  virtual Wanted WaitingFor() const = 0;
  /// The addresses in the resolver's order once done; none, with the reason in `error`, when
  /// the host cannot be resolved.
  virtual std::vector<SocketAddress> Take(SocketError& error) = 0;
};

/// A TLS client's session of one half on its way, over a connected socket that it owns.
class TlsHandshake {
 public:
  virtual ~TlsHandshake() = default;
  /// Goes on with the handshake as far as it can without waiting; true once it is done. What
  /// the system does not take of a flight at once goes on the next call. A failure of the
  /// handshake or of the certificate check is raised as a ConnectFailure.
  virtual bool Advance() = 0;
  virtual Wanted WaitingFor() const = 0;
  /// The session, once done.
  virtual std::unique_ptr<StreamPipe> Take() = 0;
};

/// How far a connect of one half has come.
enum class StreamProgress { kWaiting, kDone, kFailed };

/// A stream socket of one half, connecting without waiting.
class SystemStreamStart {
 public:
  virtual ~SystemStreamStart() = default;
  /// Looks whether the connect is done: kDone once connected; kFailed, with the reason in
  /// `error`, when this address does not take the connection. Never waits.
  virtual StreamProgress Progress(SocketError& error) = 0;
  virtual Wanted WaitingFor() const = 0;
  /// The plain connection, once connected.
  virtual std::unique_ptr<StreamPipe> TakePlain() = 0;
  /// TLS over the socket, once connected, as the request has it; the handshake has not begun.
  virtual std::unique_ptr<TlsHandshake> StartTls(const TlsRequest& request) = 0;
};

/// The network calls of one half. Nothing here decides what a failure means.
class SocketSystem {
 public:
  virtual ~SocketSystem() = default;

  /// The A-label form (IDNA 2008) of a name that holds characters beyond ASCII; empty, with
  /// the reason in `error`, when it has none.
  virtual std::string AsciiName(const std::string& name, SocketError& error) = 0;

  /// Starts looking up the host's addresses for the kind of socket. A `numeric` host is an
  /// address and never goes to a name server.
  virtual std::unique_ptr<SystemLookup> StartResolve(const std::string& host, std::uint16_t port,
                                                     SocketKind kind, bool numeric) = 0;

  /// A UDP socket bound to the local port (0: any) and connected to the address, allowed to
  /// send to a broadcast address when asked; null, with the reason in `error`, when it cannot.
  virtual std::unique_ptr<SystemDatagram> ConnectDatagram(const SocketAddress& address,
                                                          std::uint16_t localPort,
                                                          bool allowBroadcast,
                                                          SocketError& error) = 0;

  /// Starts connecting a stream to the address from the local port (0: any) without waiting;
  /// null, with the reason in `error`, when the system refuses at once.
  virtual std::unique_ptr<SystemStreamStart> StartStream(const SocketAddress& address,
                                                         std::uint16_t localPort,
                                                         SocketError& error) = 0;

  /// This machine's host name; empty when it has none.
  virtual std::string HostName() = 0;
};

SocketSystem& SystemSockets();

}  // namespace korvane
