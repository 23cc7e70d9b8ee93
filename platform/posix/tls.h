#pragma once

#include <memory>

#include "platform/network.h"
#include "platform/posix/socket_io.h"

namespace korvane::posix {

/// A TLS client (TLS 1.2 or later, the system's OpenSSL 3) on a connected, non-blocking
/// socket, which it takes over: SNI for a name, the certificate checked against the system's
/// trust store and matched against the peer's name (its DNS names only) or address.
class TlsConnection : public StreamConnection {
 public:
  /// Goes on with the handshake as far as it can without waiting: 0 once it is done, else the
  /// poll events it waits for. A failed handshake or certificate check is raised as a
  /// ConnectFailure.
  virtual short Handshake() = 0;
  /// The socket it runs on.
  virtual int Socket() const = 0;
};

/// Sets TLS up on the socket; the handshake has not begun. A failure closes the socket.
std::unique_ptr<TlsConnection> StartTls(int fd, const PeerName& peer);

}  // namespace korvane::posix
