#include "platform/sleep.h"

#include <sys/prctl.h>

#include <ctime>

#include "platform/posix/retry.h"

namespace korvane {
namespace {

// The default slack of 50 us lets the kernel end a 10 ms sleep late; 1 us keeps the slices close
// to their length at no cost for a process that sleeps a handful of times.
constexpr unsigned long kTimerSlackNs = 1000;

class PosixSleeper final : public Sleeper {
 public:
  PosixSleeper() { prctl(PR_SET_TIMERSLACK, kTimerSlackNs, 0, 0, 0); }

  void Sleep(std::uint32_t ms) override {
    timespec remaining{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
    // An interrupted sleep goes on for what remains of it.
    posix::RetryInterrupted([&] { return nanosleep(&remaining, &remaining); });
  }
};

}  // namespace

Sleeper& SystemSleeper() {
  static PosixSleeper sleeper;
  return sleeper;
}

}  // namespace korvane
