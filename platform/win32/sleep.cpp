#include "platform/sleep.h"

#include <windows.h>
// After windows.h, which it builds on.
#include <timeapi.h>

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
    static const auto sleep = reinterpret_cast<SleepFunction>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "Sleep")));
    sleep(ms);
  }
};

}  // namespace

Sleeper& SystemSleeper() {
  static Win32Sleeper sleeper;
  return sleeper;
}

}  // namespace korvane
