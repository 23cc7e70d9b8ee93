#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "sender/stream_framing.h"

namespace korvane {

/// How a message travels.
enum class TransportKind { kUdp, kTcp, kTls, kRelp, kLocal };

/// The port for TLS when the destination names none (RFC 5425).
inline constexpr std::uint16_t kTlsPort = 6514;

/// The port for RELP when the destination names none, the one rsyslog's documentation uses.
inline constexpr std::uint16_t kRelpPort = 2514;

/// The scheme of a socket on this machine, named by its path: unix:/dev/log.
inline constexpr std::u16string_view kLocalScheme = u"unix:";

/// Where the sender delivers: a transport, a host to resolve and a port; for a local socket
/// its path, and no port.
struct Destination {
  TransportKind transport = TransportKind::kUdp;
  std::string host;  // UTF-8, without brackets; kLocal: the socket's absolute path
  std::uint16_t port = 0;
  StreamFraming framing = StreamFraming::kOctetCounted;  // kTcp and kTls

  bool operator==(const Destination&) const = default;
};

/// What a destination text means where it does not say: the port of UDP and TCP, whether a
/// text without a scheme is TLS (the stored TLS switch), and whether this system has local
/// sockets at all.
struct DestinationRules {
  std::uint16_t defaultPort = 514;
  bool tlsByDefault = false;
  bool localSockets = true;
};

/// Reads a destination text: an optional scheme udp://, tcp://, tls://, relp://, or tcp+lf://
/// and tls+lf:// for TCP and TLS framed as lines, then host,
/// host:port, [IPv6 address]:port, [IPv6 address], or a bare IPv6 address. Without a scheme
/// the transport is UDP, or TLS when `tlsByDefault`. Without a port, UDP and TCP use
/// `defaultPort`, TLS uses 6514 and RELP 2514, and each form framed as lines the port of its
/// transport. An unknown scheme, an empty host, a port outside 1
/// to 65535, a host that looks like an IPv4 address but is not in dotted-decimal form, or any
/// other malformed text is the invalid-argument failure, whose description names the text.
/// unix:PATH is a local socket, whatever `tlsByDefault` says; a PATH that is empty or not
/// absolute is refused as malformed, and so is any on a system without local sockets.
Destination ParseDestination(std::u16string_view text, const DestinationRules& rules);

}  // namespace korvane
