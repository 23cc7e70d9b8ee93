#include "platform/wait.h"

#include <netdb.h>
#include <poll.h>

#include <ctime>

#include "platform/posix/retry.h"

namespace korvane {
namespace {

class PosixWaits final : public Waits {
 public:
  void Wait(const Wanted& wanted, std::chrono::milliseconds most) override {
    if (wanted.what == Wanted::What::kAnswer) {
      // A lookup of the C library's in the background is awaited on its request.
      const auto* request = reinterpret_cast<const gaicb*>(wanted.handle);
      const timespec wait{static_cast<time_t>(most.count() / 1000),
                          static_cast<long>(most.count() % 1000 * 1000000)};
      ::gai_suspend(&request, 1, &wait);
      return;
    }
    pollfd p{static_cast<int>(wanted.handle),
             static_cast<short>(wanted.what == Wanted::What::kWritable ? POLLOUT : POLLIN), 0};
    // An error or a hang-up counts as ready: the next call on the socket tells it.
    posix::RetryInterrupted([&] { return ::poll(&p, 1, static_cast<int>(most.count())); });
  }
};

}  // namespace

Waits& SystemWaits() {
  static PosixWaits waits;
  return waits;
}

}  // namespace korvane
