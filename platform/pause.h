#pragma once

#include <cstdint>

namespace korvane {

class EventPump;
class Sleeper;

/// The length of one slice of a pause, in milliseconds.
inline constexpr std::uint32_t kPauseSliceMs = 10;

/// Waits ms/10 slices (the remainder dropped); each slice sleeps 10 ms and then lets every
/// pending event run. Fewer than one slice returns at once without sleeping or running events.
/// No clock is read: the wait is counted in slices.
void Pause(std::int16_t ms, Sleeper& sleeper, EventPump& events);

}  // namespace korvane
