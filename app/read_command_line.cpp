#include <optional>
#include <string>

#include "app/mod_syslog.h"
#include "app/outcome.h"
#include "cmdline/split_arguments.h"
#include "cmdline/store_fields.h"
#include "platform/process.h"

namespace korvane {

void modSyslog::ReadCommandLine() {
  // The trap covers every step below: the splitting, the conversions, the records and the pause.
  std::optional<FailureReport> report;
  std::string description;
  try {
    const std::u16string commandLine = services_.process.CommandLineText();
    Fields fields;
    SplitArguments(commandLine, fields);
    if (!AllFieldsPresent(fields)) {
      if (DebugMode) {
        log_.WriteArgumentError(commandLine);
        Pause(500);
      }
      End(Refusal(MissingFieldReason(fields)));
    }
    StoreFields(fields, services_.locale, {TargetHost, Facility, Severity, MessageText});
    if (DebugMode) log_.WriteCommandLine(commandLine);
    return;
  } catch (const std::exception& failure) {
    report = CommandLineFailure(failure);
    description = failure.what();
  }
  // The handler is not covered by the trap: a failure of its own record leaves this procedure
  // as an untrapped failure.
  if (DebugMode) {
    log_.WriteRuntimeFailure(description);
    Pause(500);
  }
  End(*report);
}

void modSyslog::End(const FailureReport& report) {
  services_.process.WriteFailureLine(report.line);
  services_.process.EndNow(report.status);
}

}  // namespace korvane
