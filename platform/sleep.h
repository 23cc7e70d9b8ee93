#pragma once

#include <cstdint>

namespace korvane {

/// The operating system's sleep for a whole number of milliseconds.
class Sleeper {
 public:
  virtual ~Sleeper() = default;
  virtual void Sleep(std::uint32_t ms) = 0;
};

/// The system's sleep. On first use it also tightens the process's timer slack, so that a
/// 10 ms sleep ends close to 10 ms rather than late by the default slack.
Sleeper& SystemSleeper();

}  // namespace korvane
