#include "platform/deadline.h"

namespace korvane {
namespace {

class SystemSteady final : public SteadyClock {
 public:
  SteadyTime Now() const override { return std::chrono::steady_clock::now(); }
};

}  // namespace

const SteadyClock& SystemSteadyClock() {
  static const SystemSteady clock;
  return clock;
}

Deadline Deadline::Sooner(std::chrono::milliseconds limit) const {
  const Deadline other(limit, *clock_);
  return other.end_ < end_ ? other : *this;
}

std::chrono::milliseconds Deadline::Left() const {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(end_ - clock_->Now());
  return left.count() > 0 ? left : std::chrono::milliseconds(0);
}

}  // namespace korvane
