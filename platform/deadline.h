#pragma once

// The steady clock that every bound is measured on, and the point in time by which a step must
// be done.

#include <chrono>

namespace korvane {

using SteadyTime = std::chrono::steady_clock::time_point;

/// The steady clock; a test's fake moves on without waiting.
class SteadyClock {
 public:
  virtual ~SteadyClock() = default;
  virtual SteadyTime Now() const = 0;
};

/// The system's steady clock.
const SteadyClock& SystemSteadyClock();

/// A point in time by which a step must be done, set on a clock with a bound from now; the
/// bound stays with it, for the words of a wait that ran out.
class Deadline {
 public:
  Deadline(std::chrono::milliseconds limit, const SteadyClock& clock)
      : clock_(&clock), limit_(limit), end_(clock.Now() + limit) {}
  /// The sooner of this deadline and a bound of `limit` from now, with the bound of the one
  /// that ends first.
  Deadline Sooner(std::chrono::milliseconds limit) const;
  /// The time left, rounded up to whole milliseconds and never below zero.
  std::chrono::milliseconds Left() const;
  bool Passed() const { return Left().count() == 0; }
  SteadyTime end() const { return end_; }
  std::chrono::milliseconds limit() const { return limit_; }
  const SteadyClock& clock() const { return *clock_; }

 private:
  const SteadyClock* clock_;
  std::chrono::milliseconds limit_;
  SteadyTime end_;
};

}  // namespace korvane
