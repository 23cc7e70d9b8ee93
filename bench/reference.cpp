// The floor for a whole run of korvane: a process that makes the same ten 10 ms sleeps,
// through the same system sleep, and nothing else.

#include "platform/sleep.h"

int main() {
  korvane::Sleeper& sleeper = korvane::SystemSleeper();
  for (int slice = 0; slice < 10; ++slice) sleeper.Sleep(10);
  return 0;
}
