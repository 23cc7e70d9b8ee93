#pragma once

// Every outcome's words, in one place: what the failure line says of a socket that could not
// be made, of a message that could not be sent or was not confirmed, and of a bound that ran
// out, whose text comes from the deadline itself.

#include <chrono>
#include <cstdint>
#include <string>

#include "base/failure.h"
#include "platform/deadline.h"
#include "platform/network.h"

namespace korvane {

/// `cannot send to "h": why`: nothing of the message reached the receiver.
Failure CannotSend(const std::string& host, const std::string& why);

/// `not confirmed: "h" why`: the message went out, but the receiver did not show that it took
/// it. Of the not-confirmed kind, which the failure line's outcome is told by.
Failure NotConfirmed(const std::string& host, const std::string& why);

/// The failure line for a socket to the host and port that could not be made:
/// `cannot resolve host "h": why`, `cannot connect to "h" port p: why`, or
/// `cannot connect to "h": why` for what failed once the connect was done (TLS).
Failure NotConnected(const ConnectFailure& failure, const std::string& host, std::uint16_t port);

/// Why a TLS session did not come about after the receiver asked for a client certificate:
/// korvane gives none, and a receiver that requires one refuses the session.
inline constexpr const char* kNoClientCertificate =
    "the receiver asks for a client certificate; korvane has none to give";

/// "within N ms", of the bound that the deadline was set with.
std::string Within(const Deadline& deadline);

/// "timed out after N ms", of the bound that the deadline was set with.
std::string TimedOut(const Deadline& deadline);

}  // namespace korvane
