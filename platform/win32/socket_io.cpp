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
  // A connect that fails shows in the except set; for a read, what shows there is urgent data,
  // which no read here would take: waiting on it would spin.
  const bool write = what == Ready::kWrite;
  const int n = select(0, write ? nullptr : &ready, write ? &ready : nullptr,
                       write ? &failed : nullptr, &timeout);
  return n != 0;  // an error lets the next socket call report it
}

std::string SocketErrorText(int error) { return ErrorText(static_cast<DWORD>(error)); }

PeerRead ReadRaw(SOCKET s, bool bytesAreAnswers, int& error) {
  char buffer[512];
  const int n = recv(s, buffer, sizeof buffer, 0);
  if (n == 0) return PeerRead::kEnd;
  if (n > 0) return bytesAreAnswers ? PeerRead::kData : PeerRead::kWait;
  error = WSAGetLastError();
  return error == WSAEWOULDBLOCK ? PeerRead::kWait : PeerRead::kFailed;
}

StreamEnding AwaitEnding(SOCKET s, const Deadline& deadline, const PeerReader& read) {
  StreamEnding ending;
  const int refused = shutdown(s, SD_SEND) == 0 ? 0 : WSAGetLastError();
  ReadUntilEnd(
      ending, [&] { return WaitFor(s, Ready::kRead, deadline); }, read, SocketErrorText);
  // A reset that came after the receiver's end still means our bytes met a closed connection.
  if (ending.closedInTurn) {
    int pending = 0;
    int size = sizeof pending;
    if (getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&pending), &size) == 0 &&
        pending != 0) {
      ending.reset = SocketErrorText(pending);
    }
  }
  if (refused != 0 && !ending.closedInTurn && ending.reset.empty() && !ending.answered) {
    ending.reset = SocketErrorText(refused);
  }
  return ending;
}

}  // namespace korvane::win32
