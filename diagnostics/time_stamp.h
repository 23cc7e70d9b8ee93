#pragma once

#include <string>

#include "platform/clock.h"

namespace korvane {

/// The 23-character stamp that opens a debug record, such as 2021-07-14 09:05:03.250: the date
/// and time to the second from the first reading, the thousandths from the fraction of the
/// second reading, the seconds since midnight as a single-precision number. The thousandths
/// are the exact single-precision value brought to the nearest thousandth, an exact half
/// upward; a fraction that rounds up to the next second gives 000 and leaves the seconds as
/// they are.
std::u16string FormatTimeStamp(const CivilTime& dateTime, float secondsSinceMidnight);

/// Takes the two readings, the date and time first, and formats them.
std::u16string TimeStamp(Clock& clock);

}  // namespace korvane
