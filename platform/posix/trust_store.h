#pragma once

// The trust store of the TLS client: OpenSSL's default paths, read lazily.

#include "platform/posix/openssl_library.h"

namespace korvane::posix {

/// OpenSSL's default trust (the bundle file and the hashed folder, each of which SSL_CERT_FILE
/// and SSL_CERT_DIR replace), without decoding the whole bundle for every run: the folder is
/// asked first for the issuer a chain needs, by its subject's hash, then an index of the
/// bundle by subject. The trusted set stays the union of the two.
void TrustDefaultPaths(const OpenSslLibrary& api, SSL_CTX* ctx);

}  // namespace korvane::posix
