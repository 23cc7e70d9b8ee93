#include "platform/wait.h"

#include <winsock2.h>
#include <windows.h>

namespace korvane {
namespace {

class Win32Waits final : public Waits {
 public:
  void Wait(const Wanted& wanted, std::chrono::milliseconds most) override {
    if (wanted.what == Wanted::What::kAnswer) {
      // A lookup in the background signals the event of its overlapped request.
      WaitForSingleObject(reinterpret_cast<HANDLE>(wanted.handle),
                          static_cast<DWORD>(most.count()));
      return;
    }
    const auto s = static_cast<SOCKET>(wanted.handle);
    fd_set ready, failed;
    FD_ZERO(&ready);
    FD_ZERO(&failed);
    FD_SET(s, &ready);
    FD_SET(s, &failed);
    timeval timeout{static_cast<long>(most.count() / 1000),
                    static_cast<long>(most.count() % 1000 * 1000)};
    // A connect that fails shows in the except set; for a read, what shows there is urgent
    // data, which no read here would take: waiting on it would spin. An error lets the next
    // socket call report it.
    const bool write = wanted.what == Wanted::What::kWritable;
    select(0, write ? nullptr : &ready, write ? &ready : nullptr, write ? &failed : nullptr,
           &timeout);
  }
};

}  // namespace

Waits& SystemWaits() {
  static Win32Waits waits;
  return waits;
}

}  // namespace korvane
