#pragma once

#include <windows.h>
// After windows.h, which it builds on.
#include <wincrypt.h>

#include <optional>

#include "platform/network.h"
#include "platform/peer_name.h"

namespace korvane::win32 {

/// Why the server's certificate is not to be trusted for the peer, as the verifier's words: its
/// chain in the Windows certificate store, from the cache alone, through certificate authorities to
/// a trusted root, for server use, each element above the floor on strength, and its DNS names
/// or addresses naming the peer. None when it is to be trusted.
std::optional<ConnectFailure> ServerCertificateProblem(PCCERT_CONTEXT certificate,
                                                       const PeerName& peer);

}  // namespace korvane::win32
