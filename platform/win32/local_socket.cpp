#include "platform/local_socket.h"

#include "base/failure.h"

namespace korvane {
namespace {

// No syslog daemon on Windows listens on a local socket: the sender refuses such a
// destination before it asks for one.
class Win32LocalSockets final : public LocalSockets {
 public:
  bool Available() const override { return false; }
  std::unique_ptr<LocalSocket> Open(const std::string&) override {
    throw Failure("local sockets are not available on Windows", FailureKind::kInvalidArgument);
  }
};

}  // namespace

LocalSockets& SystemLocalSockets() {
  static Win32LocalSockets sockets;
  return sockets;
}

}  // namespace korvane
