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

// Each of these looks once more after a wait only while the deadline has not passed: a wait
// that ran out ends the step, as it always has.

bool WriteAll(StreamPipe& pipe, std::string_view bytes, const Deadline& deadline,
              const Waiter& waiter, std::size_t& written, std::string& why) {
  written = 0;
  bool failed = false;
  bool waited = false;
  waiter.Run([&]() -> std::optional<Waiting> {
    if (waited && deadline.Passed()) return std::nullopt;
    while (written < bytes.size()) {
      std::size_t count = 0;
      const Io wrote = pipe.Write(bytes.substr(written), count, why);
      written += count;
      if (wrote == Io::kDone) continue;
      if (wrote == Io::kFailed) {
        failed = true;
        return std::nullopt;
      }
      if (deadline.Passed()) return std::nullopt;
      waited = true;
      return Waiting{pipe.WaitingFor(), deadline.end()};
    }
    return std::nullopt;
  });
  if (written == bytes.size()) return true;
  if (!failed) why.clear();
  return false;
}

Received ReadBy(StreamPipe& pipe, std::string& into, const Deadline& deadline,
                const Waiter& waiter, std::string& why) {
  Received read = Received::kNothing;
  bool waited = false;
  waiter.Run([&]() -> std::optional<Waiting> {
    if (waited && deadline.Passed()) return std::nullopt;
    read = pipe.Read(into, why);
    if (read != Received::kNothing || deadline.Passed()) return std::nullopt;
    waited = true;
    return Waiting{pipe.WaitingFor(), deadline.end()};
  });
  return read;
}

bool EndBy(StreamPipe& pipe, const Deadline& deadline, const Waiter& waiter, std::string& why) {
  Io ended = Io::kWait;
  bool waited = false;
  waiter.Run([&]() -> std::optional<Waiting> {
    if (waited && deadline.Passed()) return std::nullopt;
    ended = pipe.End(why);
    if (ended != Io::kWait || deadline.Passed()) return std::nullopt;
    waited = true;
    return Waiting{pipe.WaitingFor(), deadline.end()};
  });
  if (ended == Io::kWait) why.clear();
  return ended == Io::kDone;
}

}  // namespace korvane
