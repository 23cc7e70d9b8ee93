#include "platform/win32/socket_io.h"

#include "platform/win32/win32_text.h"

namespace korvane::win32 {

bool WaitFor(SOCKET s, Until what, const Deadline& deadline) {
  fd_set ready, failed;
  FD_ZERO(&ready);
  FD_ZERO(&failed);
  FD_SET(s, &ready);
  FD_SET(s, &failed);
  const long long ms = deadline.Left().count();
  timeval timeout{static_cast<long>(ms / 1000), static_cast<long>((ms % 1000) * 1000)};
  // A connect that fails shows in the except set; for a read, what shows there is urgent data,
  // which no read here would take: waiting on it would spin.
  const bool write = what == Until::kWritable;
  const int n = select(0, write ? nullptr : &ready, write ? &ready : nullptr,
                       write ? &failed : nullptr, &timeout);
  return n != 0;  // an error lets the next socket call report it
}

std::string SocketErrorText(int error) { return ErrorText(static_cast<DWORD>(error)); }

std::string PendingFailure(SOCKET s) {
  int pending = 0;
  int size = sizeof pending;
  if (getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&pending), &size) != 0) {
    return SocketErrorText(WSAGetLastError());
  }
  return pending == 0 ? std::string() : SocketErrorText(pending);
}

bool EndSending(SOCKET s, std::string& why) {
  if (shutdown(s, SD_SEND) == 0) return true;
  why = SocketErrorText(WSAGetLastError());
  return false;
}

}  // namespace korvane::win32
