#include "platform/process.h"

#include <windows.h>

#include <string>

#include "base/failure.h"
#include "base/unicode.h"
#include "event_messages.h"  // generated from event_messages.mc
#include "platform/win32/command_line.h"
#include "platform/win32/event_log.h"
#include "platform/win32/win32_text.h"

namespace korvane {
namespace {

class Win32Process final : public Process {
 public:
  std::u16string CommandLineText() override { return ArgumentText(win32::Text(GetCommandLineW())); }

  [[noreturn]] void EndNow(int status) override { ExitProcess(static_cast<UINT>(status)); }

  std::u16string ProgramFolder() override {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
      const DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
      if (n == 0) {
        const DWORD error = GetLastError();
        throw Failure("cannot find the program's folder: " + win32::ErrorText(error));
      }
      if (n < path.size()) {
        path.resize(n);
        break;
      }
      path.resize(path.size() * 2);
    }
    return FolderOf(win32::Text(path));
  }

  int Id() override { return static_cast<int>(GetCurrentProcessId()); }

  void WriteFailureLine(const FailureLine& line) override {
    // A program of the windows subsystem often has no standard error, and a scheduled task
    // keeps none: the same line goes to the Application event log, of the type of its
    // severity, under the event ID of its outcome. Never a dialog box, which a scheduled task
    // would wait on forever.
    const WORD type = line.severity == LineSeverity::kWarning ? EVENTLOG_WARNING_TYPE
                                                              : EVENTLOG_ERROR_TYPE;
    win32::WriteEventLog({type, EventId(line.outcome), win32::WideFromUtf8(line.text)});
    const HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
    if (error == nullptr || error == INVALID_HANDLE_VALUE) return;
    const std::string written = line.text + "\n";
    DWORD count = 0;
    WriteFile(error, written.data(), static_cast<DWORD>(written.size()), &count, nullptr);
  }

 private:
  static DWORD EventId(Outcome outcome) {
    switch (outcome) {
      case Outcome::kNotSent:
        return KORVANE_EVENT_NOT_SENT;
      case Outcome::kNotConfirmed:
        return KORVANE_EVENT_NOT_CONFIRMED;
      case Outcome::kRefused:
        return KORVANE_EVENT_REFUSED;
      case Outcome::kFailedAfterSend:
        break;
    }
    return KORVANE_EVENT_FAILED_AFTER_SEND;
  }
};

}  // namespace

// The Windows command line is read whole from the system, unsplit.
void InitProcess(int, char**) {
  // A standard handle that the caller left invalid could name another object by the time the
  // failure line is written: forget it, so that nothing is written anywhere.
  for (const DWORD which : {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE}) {
    const HANDLE handle = GetStdHandle(which);
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE) continue;
    DWORD flags = 0;
    if (!GetHandleInformation(handle, &flags)) SetStdHandle(which, nullptr);
  }
}

Process& SystemProcess() {
  static Win32Process process;
  return process;
}

}  // namespace korvane
