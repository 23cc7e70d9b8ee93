#pragma once

#include <windows.h>
#include <winsock2.h>
// After windows.h, which it builds on.
#define SECURITY_WIN32
#include <sspi.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/network.h"
#include "platform/win32/socket_io.h"

namespace korvane::win32 {

/// Sets a TLS client (TLS 1.2 or later, Schannel) up on a connected, non-blocking socket,
/// which it takes over: SNI for a name (none for an address), then the server's certificate
/// chain checked against the Windows certificate store, from its cache alone, held to the
/// floor on strength with the key exchange, and matched against the peer's DNS names or
/// address. The handshake has not begun; what the system does not take of a flight at once
/// goes on the next turn, and a failure is raised as a ConnectFailure.
std::unique_ptr<TlsHandshake> StartTls(SOCKET s, const TlsRequest& request);

/// One call of InitializeSecurityContext: with the context flags given, and with what was
/// received when `withInput`.
using HandshakeStep = std::function<SECURITY_STATUS(unsigned long flags, bool withInput)>;

/// Where the handshake's loop stands between turns.
struct HandshakeState {
  bool started = false;
  SECURITY_STATUS status = 0;
  unsigned long flags = 0;
};

/// The handshake's loop: steps until the status is final, receiving more when the step asks
/// for it or has nothing to work on. When `receive` finds nothing yet, the loop returns
/// nothing, and the next call goes on where it stopped. A server that merely asks for a
/// client certificate (SEC_I_INCOMPLETE_CREDENTIALS) gets the handshake without one, as on
/// Linux.
std::optional<SECURITY_STATUS> RunHandshake(HandshakeState& state, const HandshakeStep& step,
                                            const std::function<bool()>& hasInput,
                                            const std::function<bool()>& receive);

}  // namespace korvane::win32
