#include "app/outcome.h"

#include "app/exit_status.h"
#include "base/failure.h"
#include "base/quote.h"

namespace korvane {
namespace {

FailureReport Report(Outcome outcome, const std::string& text, int status) {
  const LineSeverity severity =
      outcome == Outcome::kFailedAfterSend ? LineSeverity::kWarning : LineSeverity::kError;
  return {{outcome, severity, "korvane: " + OneLine(text)}, status};
}

}  // namespace

FailureReport Refusal(const std::string& reason) {
  return Report(Outcome::kRefused,
                reason + "; usage: korvane HOST FACILITY SEVERITY MESSAGE (korvane " KORVANE_VERSION
                         ")",
                kExitRefused);
}

FailureReport CommandLineFailure(const std::exception& failure) {
  const auto* ours = dynamic_cast<const Failure*>(&failure);
  if (ours != nullptr &&
      (ours->kind() == FailureKind::kOverflow || ours->kind() == FailureKind::kTypeMismatch)) {
    return Refusal(ours->reason());
  }
  return Report(Outcome::kNotSent, failure.what(), kExitNotSent);
}

FailureReport UntrappedFailure(const std::exception& failure, bool sent) {
  const auto* ours = dynamic_cast<const Failure*>(&failure);
  if (ours != nullptr && ours->kind() == FailureKind::kInvalidArgument && !sent) {
    return Refusal(ours->reason());
  }
  if (sent) return Report(Outcome::kFailedAfterSend, failure.what(), kExitDelivered);
  if (ours != nullptr && ours->kind() == FailureKind::kNotConfirmed) {
    return Report(Outcome::kNotConfirmed, failure.what(), kExitNotSent);
  }
  return Report(Outcome::kNotSent, failure.what(), kExitNotSent);
}

int FinishedStatus(bool sent) { return sent ? kExitDelivered : kExitNotSent; }

}  // namespace korvane
