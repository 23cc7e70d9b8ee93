#pragma once

namespace korvane {

/// A local date and time of day, with the offset of local time from UTC.
struct CivilTime {
  int year = 1970;
  int month = 1;  // 1 to 12
  int day = 1;    // 1 to 31
  int hour = 0;
  int minute = 0;
  int second = 0;
  int microsecond = 0;
  int utcOffsetSeconds = 0;  // local time minus UTC
};

class Clock {
 public:
  virtual ~Clock() = default;
  /// The current local date and time, to the microsecond.
  virtual CivilTime Now() = 0;
  /// The seconds elapsed since local midnight, as a single-precision number.
  virtual float SecondsSinceMidnight() = 0;
};

Clock& SystemClock();

}  // namespace korvane
