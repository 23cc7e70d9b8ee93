#pragma once

#include <memory>
#include <string>

#include "platform/network.h"
#include "platform/posix/socket_io.h"

namespace korvane::posix {

/// Runs the TLS handshake (TLS 1.2 or later, the system's OpenSSL 3) on a connected,
/// non-blocking socket, which it takes over, within the deadline: SNI for a name, the
/// certificate checked against the system's trust store and matched against the peer's name
/// (its DNS names only) or address. `host` is the text failures name.
std::unique_ptr<StreamConnection> StartTls(int fd, const std::string& host, const PeerName& peer,
                                           const Deadline& deadline);

}  // namespace korvane::posix
