#pragma once

// The trust store of the TLS client: OpenSSL's default paths, read lazily.

#include "platform/posix/openssl_library.h"

namespace korvane::posix {

/// OpenSSL's default trust (the bundle file and the hashed folder, each of which SSL_CERT_FILE
/// and SSL_CERT_DIR replace), with OpenSSL's answers, without decoding the whole bundle for
/// every run: the bundle's blocks are read by OpenSSL's PEM reader at the first issuer a chain
/// needs, and a certificate is decoded only when a chain asks for its subject. As with
/// OpenSSL's own loading, the folder is asked only for a subject that the bundle does not
/// hold, and names are compared in OpenSSL's canonical form.
void TrustDefaultPaths(const OpenSslLibrary& api, SSL_CTX* ctx);

}  // namespace korvane::posix
