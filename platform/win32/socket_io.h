#pragma once

// Helpers of the Windows network code: a look at a socket, error texts, and what the system
// tells of a stream's sending side and of how the receiver ended it.

#include <winsock2.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/network.h"

namespace korvane::win32 {

enum class Until { kReadable, kWritable };

/// True when the socket can be read now (or has closed or failed), or written; never waits.
bool Ready(SOCKET s, Until what);

/// The description of a Winsock error code.
std::string SocketErrorText(int error);

/// Ends the sending side of the stream (its FIN); false, with the reason, when the system
/// refuses.
bool EndSending(SOCKET s, std::string& why);

/// What SIO_TCP_INFO (Windows 10 1703 and later) tells of a connection's sending side.
struct TcpSendState {
  /// The connection's state, a TCPSTATE value.
  int state = 0;
  /// The data octets sent, retransmissions included (RFC 4898's DataOctetsOut).
  std::uint64_t bytesOut = 0;
  /// The data octets sent again.
  std::uint64_t bytesRetransmitted = 0;
  /// The octets sent that the receiver's system has not acknowledged.
  std::uint64_t bytesInFlight = 0;
};

/// Where the facts of a connection's sending side come from.
class TcpInfoSource {
 public:
  virtual ~TcpInfoSource() = default;
  /// What the system tells of the socket; nothing where it does not answer (Windows before
  /// 10 1703, Wine).
  virtual std::optional<TcpSendState> Query(SOCKET s) = 0;
};

/// SIO_TCP_INFO itself.
TcpInfoSource& SystemTcpInfo();

/// What this side has handed to the system, its end included, that the receiver's system has
/// not acknowledged: the octets in flight, those not sent yet, and the end while the
/// connection's state says it is unacknowledged. Unknown where the system tells nothing.
std::optional<std::size_t> Unacknowledged(const std::optional<TcpSendState>& sent,
                                          std::uint64_t handed, bool ended);

/// The facts of one connected stream socket that its reads do not tell: what the receiver's
/// system has acknowledged, and whether the connection was reset. A reset shows in recv's
/// error, in the socket's pending error, or in the error that the FD_CLOSE network event
/// carries (WSAECONNRESET or WSAECONNABORTED for an abortive close, 0 for a graceful one).
class StreamFacts {
 public:
  StreamFacts(SOCKET s, TcpInfoSource& info);
  ~StreamFacts();
  StreamFacts(const StreamFacts&) = delete;
  StreamFacts& operator=(const StreamFacts&) = delete;

  /// Counts what send() took.
  void Handed(std::size_t octets) { handed_ += octets; }
  /// Notes that this side has ended.
  void Ended() { ended_ = true; }

  std::optional<std::size_t> Unacknowledged();
  /// The reset or failure that the system holds for the connection; empty when none.
  std::string PendingFailure();

 private:
  SOCKET socket_;
  TcpInfoSource& info_;
  WSAEVENT closeEvent_ = WSA_INVALID_EVENT;
  std::uint64_t handed_ = 0;
  bool ended_ = false;
  std::string abortive_;
};

}  // namespace korvane::win32
