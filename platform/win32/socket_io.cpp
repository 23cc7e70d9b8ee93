#include "platform/win32/socket_io.h"

#include "platform/win32/win32_text.h"

namespace korvane::win32 {

bool WaitFor(SOCKET s, Ready what, const Deadline& deadline) {
  fd_set ready, failed;
  FD_ZERO(&ready);
  FD_ZERO(&failed);
  FD_SET(s, &ready);
  FD_SET(s, &failed);
  const long long ms = deadline.Left().count();
  timeval timeout{static_cast<long>(ms / 1000), static_cast<long>((ms % 1000) * 1000)};
  const int n = select(0, what == Ready::kRead ? &ready : nullptr,
                       what == Ready::kWrite ? &ready : nullptr, &failed, &timeout);
  return n != 0;  // an error lets the next socket call report it
}

std::string SocketErrorText(int error) { return ErrorText(static_cast<DWORD>(error)); }

}  // namespace korvane::win32
