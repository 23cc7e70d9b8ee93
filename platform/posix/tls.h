#pragma once

#include <memory>

#include "platform/network.h"
#include "platform/posix/socket_io.h"

namespace korvane::posix {

/// Sets a TLS client (the system's OpenSSL 3) up on a connected, non-blocking socket, which it
/// takes over, as the request has it: its floor, its SNI, the certificate checked against the
/// system's trust store and matched against the name (its DNS names only) or the address.
/// The handshake has not begun; it raises a failed handshake or certificate check as a
/// ConnectFailure. A failure here closes the socket.
std::unique_ptr<TlsHandshake> StartTls(int fd, const TlsRequest& request);

}  // namespace korvane::posix
