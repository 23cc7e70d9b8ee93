#pragma once

#include <winsock2.h>
#include <windows.h>
// After windows.h, which it builds on.
#define SECURITY_WIN32
#include <sspi.h>

#include <functional>
#include <memory>
#include <string>

#include "platform/network.h"
#include "platform/win32/socket_io.h"

namespace korvane::win32 {

/// Runs the TLS handshake (TLS 1.2 or later, Schannel) on a connected, non-blocking socket,
/// which it takes over, within the deadline: SNI for a name (none for an address), then the
/// server's certificate chain checked against the Windows certificate store, from its cache
/// alone, and matched against the peer's DNS names or address. `host` is the text failures
/// name.
std::unique_ptr<StreamConnection> StartTls(SOCKET s, const std::string& host, const PeerName& peer,
                                           const Deadline& deadline);

/// One call of InitializeSecurityContext: with the context flags given, and with what was
/// received when `withInput`.
using HandshakeStep = std::function<SECURITY_STATUS(unsigned long flags, bool withInput)>;

/// The handshake's loop: steps until the status is final, receiving more when the step asks
/// for it or has nothing to work on. A server that merely asks for a client certificate
/// (SEC_I_INCOMPLETE_CREDENTIALS) gets the handshake without one, as on Linux.
SECURITY_STATUS RunHandshake(const HandshakeStep& step, const std::function<bool()>& hasInput,
                             const std::function<void()>& receive, unsigned long flags);

}  // namespace korvane::win32
