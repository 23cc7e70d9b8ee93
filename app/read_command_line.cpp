#include "app/exit_status.h"
#include "app/mod_syslog.h"
#include "cmdline/split_arguments.h"
#include "cmdline/store_fields.h"
#include "base/failure.h"
#include "platform/process.h"

namespace korvane {
namespace {

// A failure of the command line itself, as opposed to one of the debug log.
bool RefusesCommandLine(const Failure& failure) {
  return failure.kind() == FailureKind::kOverflow || failure.kind() == FailureKind::kTypeMismatch;
}

}  // namespace

void modSyslog::ReadCommandLine() {
  // The trap covers every step below: the splitting, the conversions, the records and the pause.
  int status = kExitNotSent;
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
      services_.process.EndNow(kExitRefused);
    }
    StoreFields(fields, services_.locale, {TargetHost, Facility, Severity, MessageText});
    if (DebugMode) log_.WriteCommandLine(commandLine);
    return;
  } catch (const Failure& failure) {
    if (RefusesCommandLine(failure)) status = kExitRefused;
    description = failure.what();
  } catch (const std::exception& failure) {
    description = failure.what();
  }
  // The handler is not covered by the trap: a failure of its own record leaves this procedure
  // as an untrapped failure.
  if (DebugMode) {
    log_.WriteRuntimeFailure(description);
    Pause(500);
  }
  services_.process.EndNow(status);
}

}  // namespace korvane
