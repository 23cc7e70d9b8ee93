#pragma once

#include <cstddef>
#include <memory>
#include <string_view>

#include "platform/network.h"

namespace korvane {

/// How a transport's receiver reads a message: RFC 5424, or the local format of syslog(3).
enum class WireFormat { kRfc5424, kLocal };

/// Carries framed messages to the destination the sender was switched on with.
class Transport {
 public:
  virtual ~Transport() = default;
  virtual WireFormat Format() const { return WireFormat::kRfc5424; }
  /// The largest frame the transport carries whole.
  virtual std::size_t MaxFrameOctets() const = 0;
  /// Goes on with switching on as far as it can without waiting; true once nothing is left
  /// to do: switched on, or the failure held for Finish.
  virtual bool Advance() { return true; }
  /// Finishes switching on within its bounds; what made it fail is raised.
  virtual void Finish() {}
  /// Hands one frame over; a frame the system refuses is a failure with the system's reason.
  virtual void Send(std::string_view frame) = 0;
};

}  // namespace korvane
