#pragma once

namespace korvane {

// The process's exit status, the caller's only signal of the outcome.
inline constexpr int kExitDelivered = 0;  // the message was sent, whatever failed after it
inline constexpr int kExitNotSent = 1;    // nothing was sent, or its arrival was not confirmed
inline constexpr int kExitRefused = 2;    // the command line was refused

}  // namespace korvane
