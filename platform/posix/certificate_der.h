#pragma once

// What the trust store reads of a certificate's encoding without OpenSSL's decoder, whose
// decoding of a certificate's key is the costly part of reading a bundle.

#include <optional>
#include <string>
#include <string_view>

namespace korvane::posix {

/// The encoding of the certificate's subject when the certificate is one that OpenSSL's
/// decoder takes for sure: strict DER of X.509's grammar, each field of its type with the
/// checks that OpenSSL's decoder makes of it (integers without padding, object identifiers
/// whole, times of their length, name strings that convert to UTF-8, bit strings and booleans
/// of their form); a key or a signature is not looked into, as OpenSSL's decoder does not
/// refuse one that fails to decode. Empty for anything else, which only OpenSSL can judge.
std::string_view SubjectOf(std::string_view certificate);

/// A key of a name's encoding that every name equal to it in OpenSSL's canonical form shares:
/// its attributes' types and their text without blanks and in lower case, in any order, with
/// no trace of the lengths' forms. None for a name with text beyond ASCII or of types other
/// than the usual strings, or malformed.
std::optional<std::string> NameKey(std::string_view name);

}  // namespace korvane::posix
