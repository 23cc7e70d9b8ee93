#pragma once

// The one loop of the program's network work: every step that cannot go on at once says what
// it waits for and until when, and this loop waits for it on the system's one wait call, on
// the clock it is given, and calls the step again. No step waits by itself.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/deadline.h"
#include "platform/network.h"
#include "platform/wait.h"

namespace korvane {

/// What a step waits for before it is called again, and until when at most.
struct Waiting {
  Wanted wanted;
  SteadyTime until;
};

class Waiter {
 public:
  Waiter(Waits& waits, const SteadyClock& clock) : waits_(waits), clock_(clock) {}

  /// Calls `step` until it has nothing left to wait for, waiting between calls for what it
  /// asks, never past the time it gives; the step sees its own bounds when called again.
  void Run(const std::function<std::optional<Waiting>()>& step) const;

  /// One wait, for what is wanted or until the time given.
  void Wait(const Waiting& waiting) const;

  const SteadyClock& Clock() const { return clock_; }

 private:
  Waits& waits_;
  const SteadyClock& clock_;
};

/// Writes all of the bytes by the deadline: true, or false with the reason, none when the time
/// ran out first. `written` tells how far it came.
bool WriteAll(StreamPipe& pipe, std::string_view bytes, const Deadline& deadline,
              const Waiter& waiter, std::size_t& written, std::string& why);

/// What the receiver sends next, appended to `into`, waited for until the deadline at most;
/// kNothing when nothing came by then.
Received ReadBy(StreamPipe& pipe, std::string& into, const Deadline& deadline,
                const Waiter& waiter, std::string& why);

/// Ends this side by the deadline: true, or false with the reason, none when the time ran out.
bool EndBy(StreamPipe& pipe, const Deadline& deadline, const Waiter& waiter, std::string& why);

}  // namespace korvane
