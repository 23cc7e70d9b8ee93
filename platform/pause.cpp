#include "platform/pause.h"

#include "platform/sleep.h"
#include "platform/window_system.h"

namespace korvane {

void Pause(std::int16_t ms, Sleeper& sleeper, EventPump& events) {
  const std::int16_t slices = static_cast<std::int16_t>(ms / 10);
  // The counter is 16 bits like the value it counts to: at most 3276 slices, so it ends at 3277.
  for (std::int16_t slice = 1; slice <= slices; ++slice) {
    sleeper.Sleep(kPauseSliceMs);
    events.DoEvents();
  }
}

}  // namespace korvane
