#pragma once

#include <string>
#include <string_view>

namespace korvane {

/// How a stream sets its message apart (RFC 6587).
enum class StreamFraming {
  kOctetCounted,  // the length, a space, the message: tcp:// and tls://
  kLineFeed,      // the message, then one LF: tcp+lf:// and tls+lf://, for receivers of lines
};

/// RFC 6587 octet counting, as RFC 5425 uses it over TLS: the message's length in octets, a
/// space, then the message. The message may hold line breaks of its own.
std::string FrameOctetCounted(std::string_view message);

/// RFC 6587's non-transparent framing with LF as the trailer: the message, then one LF. A
/// line break inside the message would end it early at the receiver, so each LF is sent as
/// "#012" and each CR as "#015", the escapes rsyslog itself writes for control characters:
/// the message stays one line, and nothing of it is lost.
std::string FrameLineFeed(std::string_view message);

/// The message framed as `framing` has it.
std::string FrameForStream(StreamFraming framing, std::string_view message);

}  // namespace korvane
