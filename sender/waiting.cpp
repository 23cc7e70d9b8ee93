#include "sender/waiting.h"

#include <utility>

namespace korvane {

void Waiter::Run(const std::function<std::optional<Waiting>()>& step) const {
  while (const std::optional<Waiting> waiting = step()) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(waiting->until - clock_.Now());
    if (left.count() > 0) waits_.Wait(waiting->wanted, left);
  }
}

void Waiter::Wait(const Waiting& waiting) const {
  bool waited = false;
  Run([&]() -> std::optional<Waiting> {
    if (std::exchange(waited, true)) return std::nullopt;
    return waiting;
  });
}

namespace {

// Calls `attempt` until it no longer asks to wait, waiting for the pipe between calls until
// the deadline. It is called once more after a wait only while the deadline has not passed:
// a wait that ran out ends the step, as it always has. False when the time ran out first.
bool UntilDone(StreamPipe& pipe, const Deadline& deadline, const Waiter& waiter,
               const std::function<bool()>& attempt) {
  bool waiting = false;
  bool waited = false;
  waiter.Run([&]() -> std::optional<Waiting> {
    if (waited && deadline.Passed()) return std::nullopt;
    waiting = attempt();
    if (!waiting || deadline.Passed()) return std::nullopt;
    waited = true;
    return Waiting{pipe.WaitingFor(), deadline.end()};
  });
  return !waiting;
}

}  // namespace

bool WriteAll(StreamPipe& pipe, std::string_view bytes, const Deadline& deadline,
              const Waiter& waiter, std::size_t& written, std::string& why) {
  written = 0;
  bool failed = false;
  UntilDone(pipe, deadline, waiter, [&] {
    while (written < bytes.size()) {
      std::size_t count = 0;
      const Io wrote = pipe.Write(bytes.substr(written), count, why);
      written += count;
      if (wrote == Io::kWait) return true;
      if (wrote == Io::kFailed) {
        failed = true;
        return false;
      }
    }
    return false;
  });
  if (written == bytes.size()) return true;
  if (!failed) why.clear();
  return false;
}

Received ReadBy(StreamPipe& pipe, std::string& into, const Deadline& deadline,
                const Waiter& waiter, std::string& why) {
  Received read = Received::kNothing;
  UntilDone(pipe, deadline, waiter, [&] {
    read = pipe.Read(into, why);
    return read == Received::kNothing;
  });
  return read;
}

bool EndBy(StreamPipe& pipe, const Deadline& deadline, const Waiter& waiter, std::string& why) {
  Io ended = Io::kWait;
  UntilDone(pipe, deadline, waiter, [&] {
    ended = pipe.End(why);
    return ended == Io::kWait;
  });
  if (ended == Io::kWait) why.clear();
  return ended == Io::kDone;
}

}  // namespace korvane
