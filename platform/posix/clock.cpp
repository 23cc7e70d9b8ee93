#include "platform/clock.h"

#include <sys/time.h>

#include <ctime>

namespace korvane {
namespace {

class PosixClock final : public Clock {
 public:
  CivilTime Now() override {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    tm local{};
    localtime_r(&now.tv_sec, &local);
    CivilTime t;
    t.year = local.tm_year + 1900;
    t.month = local.tm_mon + 1;
    t.day = local.tm_mday;
    t.hour = local.tm_hour;
    t.minute = local.tm_min;
    t.second = local.tm_sec;
    t.microsecond = static_cast<int>(now.tv_nsec / 1000);
    t.utcOffsetSeconds = static_cast<int>(local.tm_gmtoff);
    return t;
  }

  float SecondsSinceMidnight() override {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    tm local{};
    localtime_r(&now.tv_sec, &local);
    const double seconds = local.tm_hour * 3600.0 + local.tm_min * 60.0 + local.tm_sec +
                           static_cast<double>(now.tv_nsec) / 1e9;
    return static_cast<float>(seconds);
  }
};

}  // namespace

Clock& SystemClock() {
  static PosixClock clock;
  return clock;
}

}  // namespace korvane
