#pragma once

// Helpers of the POSIX network code: the end of a stream, what the system tells of its sending
// side, error texts.

#include <cstddef>
#include <optional>
#include <string>


namespace korvane::posix {

std::string ErrnoText(int error);

/// The bytes this side has sent or queued that the receiver's system has not acknowledged
/// yet, its end of the stream included; unknown when the system does not say.
std::optional<std::size_t> Unacknowledged(int fd);

/// The error the system holds for the socket, such as a reset that arrived; 0 when none.
int PendingError(int fd);

/// Holds back (true) or lets go (false) what is written, so that writes go out together.
void Cork(int fd, bool on);

/// Acknowledges what arrives at once, rather than after the delay that waits for an answer to
/// carry the acknowledgement.
void AcknowledgeAtOnce(int fd);

}  // namespace korvane::posix
