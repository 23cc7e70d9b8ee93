#pragma once

// Helpers of the Windows network code: bounded waits on a socket, error texts.

#include <winsock2.h>

#include <string>

#include "platform/socket_policy.h"

namespace korvane::win32 {

enum class Until { kReadable, kWritable };

/// Waits until the socket can be read (or has closed or failed) or written; false when the
/// deadline passes first.
bool WaitFor(SOCKET s, Until what, const Deadline& deadline);

/// The description of a Winsock error code.
std::string SocketErrorText(int error);

/// The failure the system holds for the socket, such as a reset that arrived; empty when none.
std::string PendingFailure(SOCKET s);

/// Ends the sending side of the stream (its FIN); false, with the reason, when the system
/// refuses.
bool EndSending(SOCKET s, std::string& why);

}  // namespace korvane::win32
