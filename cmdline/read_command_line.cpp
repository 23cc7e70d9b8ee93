#include <exception>

#include "app/exit_status.h"
#include "app/mod_syslog.h"
#include "cmdline/convert_int16.h"
#include "cmdline/split_arguments.h"
#include "platform/failure.h"
#include "platform/locale.h"
#include "platform/process.h"

namespace korvane {
namespace {

// A failure of the command line itself, as opposed to one of the debug log.
bool RefusesCommandLine(const std::exception& failure) {
  const auto* known = dynamic_cast<const Failure*>(&failure);
  return known != nullptr &&
         (known->kind() == FailureKind::kOverflow || known->kind() == FailureKind::kTypeMismatch);
}

}  // namespace

void modSyslog::ReadCommandLine() {
  Fields fields;
  // The trap covers every step below: the splitting, the conversions, the records and the pause.
  try {
    const std::u16string commandLine = services_.process.CommandLineText();
    SplitArguments(commandLine, fields);

    for (const std::u16string& field : fields) {
      if (field.empty()) {
        if (DebugMode) {
          log_.WriteArgumentError(commandLine);
          Pause(500);
        }
        services_.process.EndNow(kExitRefused);
      }
    }

    const char16_t decimalSeparator = services_.locale.DecimalSeparator();
    TargetHost = fields[0];
    Facility = ConvertToInt16(fields[1], decimalSeparator);
    Severity = ConvertToInt16(fields[2], decimalSeparator);
    MessageText = fields[3];

    if (DebugMode) log_.WriteCommandLine(commandLine);
  } catch (const std::exception& failure) {
    // The handler is not covered by the trap: a failure of its own record leaves this
    // procedure as an untrapped failure.
    const int status = RefusesCommandLine(failure) ? kExitRefused : kExitNotSent;
    if (DebugMode) {
      log_.WriteRuntimeFailure(failure.what());
      Pause(500);
    }
    services_.process.EndNow(status);
  }
}

}  // namespace korvane
