#pragma once

#include <windows.h>
// After windows.h, which it builds on.
#include <wincrypt.h>

#include <optional>
#include <string>

#include "platform/network.h"
#include "platform/peer_name.h"

namespace korvane::win32 {

/// Why the server's certificate is not to be trusted for the peer, as the verifier's words: its
/// chain in the Windows certificate store, from the cache alone, through certificate authorities to
/// a trusted root, for server use, each element above the floor on strength, and its DNS names
/// or addresses naming the peer. None when it is to be trusted.
std::optional<ConnectFailure> ServerCertificateProblem(PCCERT_CONTEXT certificate,
                                                       const TlsRequest& request);

/// The chain engine's error bits (CERT_TRUST_*) in words, the gravest first, each bit with
/// words of its own; `chainTooLong` when broken basic constraints are an issuer's limit on
/// the authorities below it rather than an issuer that is no authority.
std::string ChainErrorText(DWORD errors, bool chainTooLong = false);

}  // namespace korvane::win32
