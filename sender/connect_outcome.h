#pragma once

// What a socket that could not be made means for the message: nothing of it went. The network
// raises the facts (ConnectFailure); these are their words for the caller.

#include <cstdint>
#include <string>

#include "base/failure.h"
#include "platform/network.h"

namespace korvane {

/// Why a TLS session did not come about after the receiver asked for a client certificate:
/// korvane gives none, and a receiver that requires one refuses the session.
inline constexpr const char* kNoClientCertificate =
    "the receiver asks for a client certificate; korvane has none to give";

/// The failure line for a socket to the host and port that could not be made:
/// `cannot resolve host "h": why`, `cannot connect to "h" port p: why`, or
/// `cannot connect to "h": why` for what failed once the connect was done (TLS).
Failure NotConnected(const ConnectFailure& failure, const std::string& host, std::uint16_t port);

/// The socket, finished within the network's bounds; why there is none is raised in the words
/// above.
DatagramSocket& Connected(PendingDatagram& pending, const std::string& host, std::uint16_t port);
StreamConnection& Connected(PendingConnection& pending, const std::string& host,
                            std::uint16_t port);

}  // namespace korvane
