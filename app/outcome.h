#pragma once

#include <exception>
#include <string>

#include "platform/process.h"

namespace korvane {

/// How a failure that ends the run is told: its one line and the exit status.
struct FailureReport {
  FailureLine line;
  int status;
};

/// A refusal of the caller's mistake: the reason, then the usage with the version, status 2.
FailureReport Refusal(const std::string& reason);

/// A failure inside the trap of the command line: an overflow or a type mismatch is the
/// caller's number, refused; any other failure leaves nothing sent.
FailureReport CommandLineFailure(const std::exception& failure);

/// A failure that no trap caught. A malformed destination is the caller's mistake; once the
/// message has been sent, a later failure does not make it unsent (a caller that retries on
/// failure would send it twice), and its line is a warning; a frame the receiver did not
/// confirm is told apart from nothing sent.
FailureReport UntrappedFailure(const std::exception& failure, bool sent);

/// The status of a run that no failure ended: 0 only when the message was handed over.
int FinishedStatus(bool sent);

}  // namespace korvane
