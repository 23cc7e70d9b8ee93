#pragma once

#include <string>

namespace korvane {

/// What a failure line reports, for a system log that files the outcomes apart.
enum class Outcome {
  kNotSent,          // nothing was sent
  kNotConfirmed,     // the message went out, and the receiver did not confirm it
  kRefused,          // the caller's mistake: the command line or its destination
  kFailedAfterSend,  // the message was sent; a later step failed
};

/// How grave a failure line is, for a system log that files lines by their priority.
enum class LineSeverity { kError, kWarning };

/// The one line that tells how a run failed, as the program decided it: what it reports, how
/// grave it is, and its text, already one line, without its line end.
struct FailureLine {
  Outcome outcome;
  LineSeverity severity;
  std::string text;
  bool operator==(const FailureLine&) const = default;
};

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

  /// Writes the one failure line to standard error where the process has one, and to the
  /// system's log where the platform keeps one for a program without a console, filed by its
  /// severity. Nothing else of the program writes to a console.
  virtual void WriteFailureLine(const FailureLine& line) = 0;
};

/// Hands the process's arguments to the platform; called once from main().
void InitProcess(int argc, char** argv);

Process& SystemProcess();

}  // namespace korvane
