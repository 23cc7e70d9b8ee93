#pragma once

#include <memory>
#include <string>

#include "platform/network.h"
#include "platform/posix/socket_io.h"

namespace korvane::posix {

/// Runs the TLS handshake (TLS 1.2 or later, the system's OpenSSL 3) on a connected,
/// non-blocking socket, which it takes over, within the deadline: SNI for a name, the
/// certificate checked against the system's trust store and matched against the name or
/// address.
std::unique_ptr<StreamConnection> StartTls(int fd, const std::string& host,
                                           const Deadline& deadline);

}  // namespace korvane::posix
