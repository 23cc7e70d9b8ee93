#include "platform/clock.h"

#include <windows.h>

#include <cstdint>

namespace korvane {
namespace {

std::int64_t Ticks(const FILETIME& t) {  // 100 ns units
  return static_cast<std::int64_t>((static_cast<std::uint64_t>(t.dwHighDateTime) << 32) |
                                   t.dwLowDateTime);
}

// The current time as UTC ticks and as local calendar time.
struct Reading {
  std::int64_t utcTicks;
  SYSTEMTIME local;
  std::int64_t localTicks;
};

Reading Read() {
  FILETIME now{};
  GetSystemTimePreciseAsFileTime(&now);
  SYSTEMTIME utc{}, local{};
  FileTimeToSystemTime(&now, &utc);
  SystemTimeToTzSpecificLocalTime(nullptr, &utc, &local);
  FILETIME localFile{};
  SystemTimeToFileTime(&local, &localFile);
  // The calendar form drops what lies below the millisecond; add it back.
  const std::int64_t belowMs = Ticks(now) % 10000;
  return {Ticks(now), local, Ticks(localFile) + belowMs};
}

class Win32Clock final : public Clock {
 public:
  CivilTime Now() override {
    const Reading r = Read();
    CivilTime t;
    t.year = r.local.wYear;
    t.month = r.local.wMonth;
    t.day = r.local.wDay;
    t.hour = r.local.wHour;
    t.minute = r.local.wMinute;
    t.second = r.local.wSecond;
    t.microsecond = static_cast<int>((r.localTicks / 10) % 1000000);
    t.utcOffsetSeconds = static_cast<int>((r.localTicks - r.utcTicks) / 10000000LL);
    return t;
  }

  float SecondsSinceMidnight() override {
    const Reading r = Read();
    const double seconds = r.local.wHour * 3600.0 + r.local.wMinute * 60.0 + r.local.wSecond +
                           static_cast<double>(r.localTicks % 10000000) / 1e7;
    return static_cast<float>(seconds);
  }
};

}  // namespace

Clock& SystemClock() {
  static Win32Clock clock;
  return clock;
}

}  // namespace korvane
