// Destination text: what is accepted has a host free of blanks and control characters and a
// port of 1 to 65535 or is a local socket's absolute path, a host of digits and dots is dotted
// decimal, every refusal is the caller's mistake, and writing it back in its canonical form
// reads as the same destination.

#include <cstdlib>

#include "base/failure.h"
#include "base/host_text.h"
#include "base/unicode.h"
#include "fuzz_input.h"
#include "sender/destination.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace korvane;
  fuzz::Input input(data, size);
  const bool tlsByDefault = input.Byte() % 2;
  const std::u16string text = DecodeUtf8(input.Rest());
  Destination destination;
  try {
    destination = ParseDestination(text, {514, tlsByDefault});
  } catch (const Failure& failure) {
    // Every malformed text is the caller's mistake.
    if (failure.kind() != FailureKind::kInvalidArgument) std::abort();
    return 0;
  }
  if (destination.transport == TransportKind::kLocal) {
    // A local socket: an absolute path, no port, and written back it reads the same.
    if (destination.host.empty() || destination.host[0] != '/' || destination.port != 0)
      std::abort();
    if (!(ParseDestination(DecodeUtf8("unix:" + destination.host), {}) == destination))
      std::abort();
    return 0;
  }
  if (destination.host.empty() || destination.port == 0) std::abort();
  for (const char c : destination.host) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte <= 0x20 || byte == 0x7F || c == '/' || c == '[' || c == ']') std::abort();
  }
  // Only a stream may be framed as lines, and no host begins with a hyphen.
  const bool lines = destination.framing == StreamFraming::kLineFeed;
  if (lines && destination.transport != TransportKind::kTcp &&
      destination.transport != TransportKind::kTls) {
    std::abort();
  }
  if (destination.host[0] == '-') std::abort();
  const char* scheme = destination.transport == TransportKind::kTcp    ? (lines ? "tcp+lf://" : "tcp://")
                       : destination.transport == TransportKind::kTls  ? (lines ? "tls+lf://" : "tls://")
                       : destination.transport == TransportKind::kRelp ? "relp://"
                                                                       : "udp://";
  const bool ipv6 = destination.host.find(':') != std::string::npos;
  // A host of digits and dots alone is an address in dotted-decimal form, never a name.
  if (!ipv6 && destination.host.find_first_not_of("0123456789.") == std::string::npos &&
      !IsIpv4Literal(DecodeUtf8(destination.host))) {
    std::abort();
  }
  const std::string canonical = scheme + (ipv6 ? "[" + destination.host + "]" : destination.host) +
                                ":" + std::to_string(destination.port);
  if (!(ParseDestination(DecodeUtf8(canonical), {}) == destination)) std::abort();
  return 0;
}
