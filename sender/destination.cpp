#include "sender/destination.h"

#include <algorithm>
#include <string>

#include "base/failure.h"
#include "base/host_text.h"
#include "base/quote.h"
#include "base/unicode.h"

namespace korvane {
namespace {

// A malformed destination is the caller's mistake, refused as the command line is.
[[noreturn]] void Malformed(std::u16string_view text, const std::string& why) {
  throw Failure("invalid destination " + Quoted(EncodeUtf8(text)) + ": " + why,
                FailureKind::kInvalidArgument);
}

std::uint16_t ParsePort(std::u16string_view text, std::u16string_view port) {
  if (port.empty()) Malformed(text, "the port is missing after the colon");
  std::uint32_t value = 0;
  for (const char16_t c : port) {
    if (c < u'0' || c > u'9') Malformed(text, "the port is not a number");
    value = std::min<std::uint32_t>(value * 10 + (c - u'0'), 65536);
  }
  if (value < 1 || value > 65535) Malformed(text, "the port lies outside 1 to 65535");
  return static_cast<std::uint16_t>(value);
}

// A host name, or an IPv4 address: letters, digits, hyphens, dots and underscores, and
// characters beyond ASCII for an internationalised name.
bool IsNameCharacter(char16_t c) {
  return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') ||
         c == u'-' || c == u'.' || c == u'_' || c >= 0x80;
}

std::string Lower(std::u16string_view text) {
  std::string lower;
  for (const char16_t c : text) {
    lower += c >= u'A' && c <= u'Z' ? static_cast<char>(c - u'A' + 'a')
             : c < 0x80             ? static_cast<char>(c)
                                    : '?';
  }
  return lower;
}

Destination LocalDestination(std::u16string_view text, bool localSockets) {
  const std::u16string_view path = text.substr(kLocalScheme.size());
  if (path.empty()) Malformed(text, "the socket's path is empty");
  if (path.front() != u'/') Malformed(text, "the socket's path is not absolute");
  if (!localSockets) Malformed(text, "unix: is a Linux destination");
  return {TransportKind::kLocal, EncodeUtf8(path), 0};
}

// The scheme's transport, and what follows the scheme; without one, the transport a text
// without a scheme means.
std::u16string_view ReadScheme(std::u16string_view text, bool tlsByDefault,
                               TransportKind& transport, StreamFraming& framing) {
  transport = tlsByDefault ? TransportKind::kTls : TransportKind::kUdp;
  const std::size_t separator = text.find(u"://");
  if (separator == std::u16string_view::npos) return text;
  const std::string scheme = Lower(text.substr(0, separator));
  if (scheme == "udp") {
    transport = TransportKind::kUdp;
  } else if (scheme == "tcp") {
    transport = TransportKind::kTcp;
  } else if (scheme == "tls") {
    transport = TransportKind::kTls;
  } else if (scheme == "tcp+lf" || scheme == "tls+lf") {
    transport = scheme == "tcp+lf" ? TransportKind::kTcp : TransportKind::kTls;
    framing = StreamFraming::kLineFeed;
  } else if (scheme == "relp") {
    transport = TransportKind::kRelp;
  } else {
    Malformed(text, "unknown scheme " + Quoted(EncodeUtf8(text.substr(0, separator))));
  }
  const std::u16string_view address = text.substr(separator + 3);
  if (address.find(u'/') != std::u16string_view::npos) {
    Malformed(text, "only a host and a port may follow the scheme");
  }
  return address;
}

// The host of an address (a view into it), and its port where it names one.
std::u16string_view ReadHostAndPort(std::u16string_view text, std::u16string_view address,
                                    std::uint16_t& port) {
  if (!address.empty() && address.front() == u'[') {
    const std::size_t close = address.find(u']');
    if (close == std::u16string_view::npos) Malformed(text, "the bracket is not closed");
    const std::u16string_view host = address.substr(1, close - 1);
    if (!host.empty() && !IsIpv6Literal(host)) {
      Malformed(text, "the brackets hold no IPv6 address");
    }
    const std::u16string_view rest = address.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != u':') Malformed(text, "only a port may follow the brackets");
      port = ParsePort(text, rest.substr(1));
    }
    return host;
  }
  if (std::count(address.begin(), address.end(), u':') == 1) {
    const std::size_t colon = address.find(u':');
    port = ParsePort(text, address.substr(colon + 1));
    return address.substr(0, colon);
  }
  return address;
}

// A host outside brackets: nothing that is malformed goes on to the resolver.
void CheckUnbracketedHost(std::u16string_view text, std::u16string_view host) {
  // Two colons or more: a bare IPv6 address, with the default port.
  if (host.find(u':') != std::u16string_view::npos) {
    if (!IsIpv6Literal(host)) Malformed(text, "more than one colon, and no IPv6 address");
    return;
  }
  if (!std::all_of(host.begin(), host.end(), IsNameCharacter)) {
    Malformed(text, "the host holds a character that no host name has");
  }
  // The address connected and the address a certificate is checked against must be the same:
  // a host that the system would read as an address in a form of its own is neither a name
  // nor an address.
  if (const std::string why = WhyNoIpv4Address(host); !why.empty()) {
    Malformed(text, "the host " + Quoted(EncodeUtf8(host)) + " is no IPv4 address: " + why);
  }
}

}  // namespace

Destination ParseDestination(std::u16string_view text, const DestinationRules& rules) {
  if (Lower(text.substr(0, kLocalScheme.size())) == "unix:") {
    return LocalDestination(text, rules.localSockets);
  }
  Destination destination;
  const std::u16string_view address =
      ReadScheme(text, rules.tlsByDefault, destination.transport, destination.framing);
  destination.port = destination.transport == TransportKind::kTls    ? kTlsPort
                     : destination.transport == TransportKind::kRelp ? kRelpPort
                                                                     : rules.defaultPort;
  const std::u16string_view host = ReadHostAndPort(text, address, destination.port);
  if (host.empty()) Malformed(text, "the host is empty");
  // No host name begins with a hyphen: such a text is an option the program does not take
  // (-h, --help), which no lookup must be made for.
  if (host.front() == u'-') Malformed(text, "a host name does not begin with a hyphen");
  const bool bracketed = host.data() != address.data();
  if (!bracketed) CheckUnbracketedHost(text, host);
  destination.host = EncodeUtf8(host);
  return destination;
}

}  // namespace korvane
