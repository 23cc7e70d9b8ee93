#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace korvane {

/// Where the sender delivers: a host to resolve and a port.
struct Destination {
  std::string host;  // UTF-8, without brackets
  std::uint16_t port = 0;

  bool operator==(const Destination&) const = default;
};

/// Reads a destination text: host, host:port, [IPv6 address]:port, [IPv6 address], or a bare
/// IPv6 address. Without a port the default port is used. An empty host, a port outside 1 to
/// 65535 or any other malformed text is a failure whose description names the text.
Destination ParseDestination(std::u16string_view text, std::uint16_t defaultPort);

}  // namespace korvane
