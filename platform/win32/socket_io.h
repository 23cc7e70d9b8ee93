#pragma once

// Helpers of the Windows network code: bounded waits on a socket, error texts.

#include <winsock2.h>

#include <string>

#include "platform/socket_policy.h"

namespace korvane::win32 {

enum class Ready { kRead, kWrite };

/// Waits until the socket can be read (or has closed or failed) or written; false when the
/// deadline passes first.
bool WaitFor(SOCKET s, Ready what, const Deadline& deadline);

/// The description of a Winsock error code.
std::string SocketErrorText(int error);

/// One read of what the receiver sent, without waiting: bytes count as data when
/// `bytesAreAnswers`, else they are read past.
PeerRead ReadRaw(SOCKET s, bool bytesAreAnswers, int& error);

/// Ends this side of the stream and watches, within the deadline, for the receiver to end its
/// own, reading what it sends through `read`.
StreamEnding AwaitEnding(SOCKET s, const Deadline& deadline, const PeerReader& read);

}  // namespace korvane::win32
