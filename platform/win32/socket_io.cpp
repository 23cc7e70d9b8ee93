#include "platform/win32/socket_io.h"

#include <mstcpip.h>

#include <algorithm>

#include "platform/win32/win32_text.h"

namespace korvane::win32 {
namespace {

// SIO_TCP_INFO and its first answer, as Windows 10 1703 documents them; the headers at hand
// declare them only for programs that need that version, and this one runs on Windows 7.
constexpr DWORD kSioTcpInfo = _WSAIORW(IOC_VENDOR, 39);

struct TcpInfoV0 {
  int State;
  ULONG Mss;
  ULONG64 ConnectionTimeMs;
  BOOLEAN TimestampsEnabled;
  ULONG RttUs;
  ULONG MinRttUs;
  ULONG BytesInFlight;
  ULONG Cwnd;
  ULONG SndWnd;
  ULONG RcvWnd;
  ULONG RcvBuf;
  ULONG64 BytesOut;
  ULONG64 BytesIn;
  ULONG BytesReordered;
  ULONG BytesRetrans;
  ULONG FastRetrans;
  ULONG DupAcksIn;
  ULONG TimeoutEpisodes;
  UCHAR SynRetrans;
};

// TCPSTATE: the states in which this side's end has been sent and not acknowledged.
constexpr int kFinWait1 = 5;
constexpr int kClosing = 8;
constexpr int kLastAck = 9;

class SystemTcpInfoSource final : public TcpInfoSource {
 public:
  std::optional<TcpSendState> Query(SOCKET s) override {
    DWORD version = 0;
    TcpInfoV0 info{};
    DWORD returned = 0;
    if (WSAIoctl(s, kSioTcpInfo, &version, sizeof version, &info, sizeof info, &returned,
                 nullptr, nullptr) != 0 ||
        returned < sizeof info) {
      return std::nullopt;
    }
    return TcpSendState{info.State, info.BytesOut, info.BytesRetrans, info.BytesInFlight};
  }
};

}  // namespace

bool Ready(SOCKET s, Until what) {
  fd_set ready, failed;
  FD_ZERO(&ready);
  FD_ZERO(&failed);
  FD_SET(s, &ready);
  FD_SET(s, &failed);
  timeval now{0, 0};
  // A connect that fails shows in the except set.
  const bool write = what == Until::kWritable;
  return select(0, write ? nullptr : &ready, write ? &ready : nullptr, write ? &failed : nullptr,
                &now) != 0;
}

std::string SocketErrorText(int error) { return ErrorText(static_cast<DWORD>(error)); }

bool EndSending(SOCKET s, std::string& why) {
  if (shutdown(s, SD_SEND) == 0) return true;
  why = SocketErrorText(WSAGetLastError());
  return false;
}

TcpInfoSource& SystemTcpInfo() {
  static SystemTcpInfoSource source;
  return source;
}

std::optional<std::size_t> Unacknowledged(const std::optional<TcpSendState>& sent,
                                          std::uint64_t handed, bool ended) {
  if (!sent) return std::nullopt;
  // What went out once, retransmissions aside; the rest of what was handed over waits to be
  // sent, behind a window that the receiver keeps shut.
  const std::uint64_t once = sent->bytesOut - std::min(sent->bytesOut, sent->bytesRetransmitted);
  std::uint64_t unacknowledged = sent->bytesInFlight + (handed > once ? handed - once : 0);
  if (ended && (sent->state == kFinWait1 || sent->state == kClosing || sent->state == kLastAck)) {
    ++unacknowledged;
  }
  return static_cast<std::size_t>(unacknowledged);
}

StreamFacts::StreamFacts(SOCKET s, TcpInfoSource& info) : socket_(s), info_(info) {
  // The FD_CLOSE event is recorded with its error from now on, whoever reads the socket.
  closeEvent_ = WSACreateEvent();
  if (closeEvent_ != WSA_INVALID_EVENT && WSAEventSelect(s, closeEvent_, FD_CLOSE) != 0) {
    WSACloseEvent(closeEvent_);
    closeEvent_ = WSA_INVALID_EVENT;
  }
}

StreamFacts::~StreamFacts() {
  if (closeEvent_ != WSA_INVALID_EVENT) WSACloseEvent(closeEvent_);
}

std::optional<std::size_t> StreamFacts::Unacknowledged() {
  return win32::Unacknowledged(info_.Query(socket_), handed_, ended_);
}

std::string StreamFacts::PendingFailure() {
  int pending = 0;
  int size = sizeof pending;
  if (getsockopt(socket_, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&pending), &size) != 0) {
    return SocketErrorText(WSAGetLastError());
  }
  if (pending != 0) return SocketErrorText(pending);
  // The event is cleared as it is read: what it told is kept.
  WSANETWORKEVENTS events{};
  if (abortive_.empty() && closeEvent_ != WSA_INVALID_EVENT &&
      WSAEnumNetworkEvents(socket_, closeEvent_, &events) == 0 &&
      (events.lNetworkEvents & FD_CLOSE) != 0 && events.iErrorCode[FD_CLOSE_BIT] != 0) {
    abortive_ = SocketErrorText(events.iErrorCode[FD_CLOSE_BIT]);
  }
  return abortive_;
}

}  // namespace korvane::win32
