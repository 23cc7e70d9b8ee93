#pragma once

#include <string>
#include <string_view>

namespace korvane {

/// RFC 6587 octet counting, as RFC 5425 uses it over TLS: the message's length in octets, a
/// space, then the message. The message may hold line breaks of its own.
std::string FrameOctetCounted(std::string_view message);

}  // namespace korvane
