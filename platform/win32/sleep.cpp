#include "platform/sleep.h"

#include <windows.h>
// After windows.h, which it builds on.
#include <timeapi.h>

#include "base/failure.h"
#include "platform/win32/win32_text.h"

namespace korvane {
namespace {

using SleepFunction = VOID(WINAPI*)(DWORD);

class Win32Sleeper final : public Sleeper {
 public:
  // The default timer period of about 15.6 ms would stretch every 10 ms slice; a 1 ms period
  // for the life of this short process keeps the slices close to their length.
  Win32Sleeper() { timeBeginPeriod(1); }
  ~Win32Sleeper() override { timeEndPeriod(1); }

  void Sleep(std::uint32_t ms) override {
    // Looked up by name at the first sleep, as the program has always called it.
    static const SleepFunction sleep = LookUpSleep();
    sleep(ms);
  }

 private:
  static SleepFunction LookUpSleep() {
    const HMODULE kernel32 = GetModuleHandleW(L"kernel32.dll");
    const FARPROC found = kernel32 ? GetProcAddress(kernel32, "Sleep") : nullptr;
    if (found == nullptr) {
      const DWORD error = GetLastError();
      throw Failure("cannot find Sleep in kernel32.dll: " + win32::ErrorText(error));
    }
    return reinterpret_cast<SleepFunction>(reinterpret_cast<void*>(found));
  }
};

}  // namespace

Sleeper& SystemSleeper() {
  static Win32Sleeper sleeper;
  return sleeper;
}

}  // namespace korvane
