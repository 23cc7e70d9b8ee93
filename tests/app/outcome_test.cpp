#include "app/outcome.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "app/exit_status.h"
#include "base/failure.h"
#include "sender/stream_outcome.h"

namespace korvane {
namespace {

constexpr const char* kUsage =
    "; usage: korvane HOST FACILITY SEVERITY MESSAGE (korvane " KORVANE_VERSION ")";
constexpr auto kError = LineSeverity::kError;

TEST(Outcome, ARefusalGivesTheReasonThenTheUsageWithTheVersion) {
  const FailureReport report = Refusal("the message is missing");
  EXPECT_EQ(report.line, (FailureLine{Outcome::kRefused, kError,
                                      std::string("korvane: the message is missing") + kUsage}));
  EXPECT_EQ(report.status, kExitRefused);
}

TEST(Outcome, AnUntrappedFailureIsToldByWhatItIsAndWhetherTheMessageWent) {
  const struct {
    Failure failure;
    bool sent;
    FailureLine line;
    int status;
  } cases[] = {
      {Failure("invalid destination \"tcp:/h\": the port is not a number",
               FailureKind::kInvalidArgument),
       false,
       {Outcome::kRefused, kError,
        std::string("korvane: invalid destination \"tcp:/h\": the port is not a number") + kUsage},
       kExitRefused},
      {Failure("cannot connect to \"h\" port 514: refused"), false,
       {Outcome::kNotSent, kError, "korvane: cannot connect to \"h\" port 514: refused"},
       kExitNotSent},
      {NotConfirmed("h", "reset the connection"), false,
       {Outcome::kNotConfirmed, kError, "korvane: not confirmed: \"h\" reset the connection"},
       kExitNotSent},
      {CannotSend("h", "closed"), false,
       {Outcome::kNotSent, kError, "korvane: cannot send to \"h\": closed"}, kExitNotSent},
      // After the send: a warning, and the run still tells that the message went.
      {Failure("cannot write to \"log\": full"), true,
       {Outcome::kFailedAfterSend, LineSeverity::kWarning, "korvane: cannot write to \"log\": full"},
       kExitDelivered},
      {NotConfirmed("h", "reset the connection"), true,
       {Outcome::kFailedAfterSend, LineSeverity::kWarning,
        "korvane: not confirmed: \"h\" reset the connection"},
       kExitDelivered},
      // Overflow and type mismatch outside the command line are no refusal of the caller's.
      {Failure::TypeMismatch(), false, {Outcome::kNotSent, kError, "korvane: Type mismatch"},
       kExitNotSent},
      // A reason that holds a line end stays one line: no second line can be forged.
      {Failure("cannot send to \"h\": refused\nkorvane: sent"), false,
       {Outcome::kNotSent, kError, "korvane: cannot send to \"h\": refused\\nkorvane: sent"},
       kExitNotSent},
  };
  for (const auto& c : cases) {
    const FailureReport report = UntrappedFailure(c.failure, c.sent);
    EXPECT_EQ(report.line, c.line);
    EXPECT_EQ(report.status, c.status) << c.line.text;
  }
  const FailureReport other = UntrappedFailure(std::runtime_error("bad_alloc"), false);
  EXPECT_EQ(other.line, (FailureLine{Outcome::kNotSent, kError, "korvane: bad_alloc"}));
  EXPECT_EQ(other.status, kExitNotSent);
}

TEST(Outcome, InTheCommandLinesTrapOnlyTheCallersNumbersAreRefused) {
  const struct {
    Failure failure;
    FailureLine line;
    int status;
  } cases[] = {
      // The caller is told the reason, not the description that the debug log keeps.
      {Failure("Type mismatch: local0 is not a number", FailureKind::kTypeMismatch,
               "the facility \"local0\" is not a number"),
       {Outcome::kRefused, kError,
        std::string("korvane: the facility \"local0\" is not a number") + kUsage},
       kExitRefused},
      {Failure("Overflow: 40000 does not fit 16 bits", FailureKind::kOverflow,
               "the severity 40000 is not a number from 0 to 7"),
       {Outcome::kRefused, kError,
        std::string("korvane: the severity 40000 is not a number from 0 to 7") + kUsage},
       kExitRefused},
      // A debug log that cannot be written is no mistake of the caller's.
      {Failure("cannot open: Permission denied"),
       {Outcome::kNotSent, kError, "korvane: cannot open: Permission denied"}, kExitNotSent},
  };
  for (const auto& c : cases) {
    const FailureReport report = CommandLineFailure(c.failure);
    EXPECT_EQ(report.line, c.line);
    EXPECT_EQ(report.status, c.status) << c.line.text;
  }
}

TEST(Outcome, ARunThatEndsWithoutAFailureIsSentOnlyWhenTheMessageWasHandedOver) {
  EXPECT_EQ(FinishedStatus(true), kExitDelivered);
  EXPECT_EQ(FinishedStatus(false), kExitNotSent);
}

}  // namespace
}  // namespace korvane
