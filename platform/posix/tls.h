#pragma once

#include <memory>

#include "platform/network.h"
#include "platform/posix/socket_io.h"

namespace korvane::posix {

/// A TLS client (the system's OpenSSL 3) on a connected, non-blocking socket, which it takes
/// over, as the request has it: its floor, its SNI, the certificate checked against the
/// system's trust store and matched against the name (its DNS names only) or the address.
class TlsConnection : public StreamPipe {
 public:
  /// Goes on with the handshake as far as it can without waiting: 0 once it is done, else the
  /// poll events it waits for. A failed handshake or certificate check is raised as a
  /// ConnectFailure.
  virtual short Handshake() = 0;
  /// The socket it runs on.
  virtual int Socket() const = 0;
};

/// Sets TLS up on the socket; the handshake has not begun. A failure closes the socket.
std::unique_ptr<TlsConnection> StartTls(int fd, const TlsRequest& request);

}  // namespace korvane::posix
