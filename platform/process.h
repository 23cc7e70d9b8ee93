#pragma once

#include <string>

namespace korvane {

/// What the program needs of its own process.
class Process {
 public:
  virtual ~Process() = default;

  /// The argument text that followed the program's name on its command line, unsplit.
  virtual std::u16string CommandLineText() = 0;

  /// Ends the process on the spot with the given exit status: no window is unloaded and no
  /// further step of the program runs.
  [[noreturn]] virtual void EndNow(int status) = 0;

  /// The folder that holds the running executable, as the system names it (no trailing
  /// separator is added or removed).
  virtual std::u16string ProgramFolder() = 0;

  virtual int Id() = 0;
};

/// Hands the process's arguments to the platform; called once from main().
void InitProcess(int argc, char** argv);

Process& SystemProcess();

/// Reports a failure that no trap caught, as one line on standard error where the process has
/// one. Nothing else of the program writes to a console.
void ReportUntrappedFailure(const std::string& description);

}  // namespace korvane
