#pragma once

// The network policy that both halves share: the loop over resolved addresses with its limits,
// the broadcast retry and the deadlines; a socket that cannot be made raises the facts of why
// (ConnectFailure). Each half supplies only the system calls, behind SocketSystem.

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/deadline.h"
#include "platform/network.h"
#include "platform/peer_name.h"

namespace korvane {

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

/// Why one system call did not succeed.
struct SocketError {
  std::string why;
  /// The system refused a broadcast destination to a socket that had not asked for it.
  bool broadcastRefused = false;
  /// The wait ran out.
  bool timedOut = false;
  /// The system reports the destination unreachable: another address may do.
  bool unreachable = false;
};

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
  /// Waits for the answer until the deadline at most.
  virtual void Await(const Deadline& deadline) = 0;
  /// The addresses in the resolver's order once done; none, with the reason in `error`, when
  /// the host cannot be resolved.
  virtual std::vector<SocketAddress> Take(SocketError& error) = 0;
};

/// How far a stream of one half has come.
enum class StreamProgress { kWaiting, kDone, kFailed };

/// A stream of one half on its way: the connect, then for TLS the handshake.
class SystemStreamStart {
 public:
  virtual ~SystemStreamStart() = default;
  /// Goes on as far as it can without waiting: kDone once the stream can carry the message;
  /// kFailed, with the reason in `error`, when this address does not take the connection.
  /// A failure of the TLS handshake or of the certificate check is raised as a
  /// ConnectFailure.
  virtual StreamProgress Advance(SocketError& error) = 0;
  /// Waits until Advance can go on, or the deadline passes.
  virtual void Await(const Deadline& deadline) = 0;
  /// True once the connect is done and only the TLS handshake is left.
  virtual bool Connected() const = 0;
  /// The stream, once ready.
  virtual std::unique_ptr<StreamConnection> Take() = 0;
};

/// The system calls of one half.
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

  /// Starts connecting a stream to the address without waiting; null, with the reason in
  /// `error`, when the system refuses at once.
  virtual std::unique_ptr<SystemStreamStart> StartStream(const SocketAddress& address,
                                                         const PeerName& peer,
                                                         const StreamOptions& options,
                                                         SocketError& error) = 0;

  /// This machine's host name; empty when it has none.
  virtual std::string HostName() = 0;
};

/// The peer's names for a host text; an internationalised name that has no A-label fails to
/// resolve.
PeerName NameOfPeer(const std::string& host, SocketSystem& system);

/// The network over one half's system calls.
class SocketNetwork final : public Network {
 public:
  SocketNetwork(SocketSystem& system, const SteadyClock& clock) : system_(system), clock_(clock) {}

  std::unique_ptr<PendingDatagram> StartUdp(const std::string& host, std::uint16_t port,
                                            std::uint16_t localPort,
                                            std::chrono::milliseconds budget) override;
  std::unique_ptr<PendingConnection> StartStream(const std::string& host, std::uint16_t port,
                                                 const StreamOptions& options) override;
  std::string HostName() override { return system_.HostName(); }
  const SteadyClock& Clock() const override { return clock_; }

 private:
  SocketSystem& system_;
  const SteadyClock& clock_;
};

}  // namespace korvane
