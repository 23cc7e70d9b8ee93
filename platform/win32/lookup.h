#pragma once

// Names and their lookups, for the Windows half's sockets.

#include <cstdint>
#include <memory>
#include <string>

#include "platform/network.h"

namespace korvane::win32 {

/// The lookup of a host's addresses for the port, in the background; a numeric host is read
/// as an address alone.
std::unique_ptr<SystemLookup> StartLookup(const std::string& host, std::uint16_t port,
                                          SocketKind kind, bool numeric);

/// The name in the ASCII form of the name system (A-labels), held to the rules that Linux's
/// conversion keeps; none, with the reason in `error`, for a name without one.
std::string AsciiName(const std::string& name, SocketError& error);

}  // namespace korvane::win32
