#pragma once

#include <string_view>

namespace korvane {

/// The dotted form of an IPv4 address: four decimal numbers of 0 to 255.
bool IsIpv4Literal(std::u16string_view text);

/// An IPv6 address as RFC 4291 writes it (one "::" at most, an IPv4 address as its last 32
/// bits), optionally followed by a zone: "%" and an interface name or number.
bool IsIpv6Literal(std::u16string_view text);

}  // namespace korvane
