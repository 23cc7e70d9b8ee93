#pragma once

#include <winsock2.h>

#include <memory>
#include <string>

#include "platform/network.h"
#include "platform/win32/socket_io.h"

namespace korvane::win32 {

/// Runs the TLS handshake (TLS 1.2 or later, Schannel) on a connected, non-blocking socket,
/// which it takes over, within the deadline: SNI for a name, then the server's certificate
/// chain checked against the Windows certificate store and matched against the name or
/// address.
std::unique_ptr<StreamConnection> StartTls(SOCKET s, const std::string& host,
                                           const Deadline& deadline);

}  // namespace korvane::win32
