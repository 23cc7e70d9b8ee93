#include "sender/stream_outcome.h"

#include "base/quote.h"
#include "sender/connect_outcome.h"

namespace korvane {
namespace {

std::string Within(std::chrono::milliseconds limit) {
  return "within " + std::to_string(limit.count()) + " ms";
}

}  // namespace

Failure CannotSend(const std::string& host, const std::string& why) {
  return Failure("cannot send to " + Quoted(host) + ": " + why);
}

Failure NotConfirmed(const std::string& host, const std::string& why) {
  return Failure("not confirmed: " + Quoted(host) + " " + why, FailureKind::kNotConfirmed);
}

void ExpectOpen(StreamConnection& connection, const std::string& host, Before kind,
                const SteadyClock& clock, std::string& received) {
  // One look, without waiting: a receiver that has already closed or reset would lose the
  // message without a word.
  std::string why;
  switch (connection.Read(received, clock.Now(), why)) {
    case Received::kNothing:
      return;
    case Received::kData:
      if (kind == Before::kRelp) return;
      throw CannotSend(host, kind == Before::kTls
                                 ? "the receiver sent data before the message"
                                 : "the receiver sent data: it does not take plain syslog");
    case Received::kEnd:
    case Received::kCloseNotify:
      throw CannotSend(host, "the receiver closed the connection");
    case Received::kReset:
    case Received::kUnreadable:
      throw CannotSend(host, why);
    case Received::kCertificateRequired:
      throw CannotSend(host, kNoClientCertificate);
  }
}

void WriteMessage(StreamConnection& connection, const std::string& host, std::string_view bytes,
                  SteadyTime until, std::chrono::milliseconds limit) {
  std::size_t written = 0;
  std::string why;
  if (connection.Write(bytes, until, written, why)) return;
  if (why.empty()) {
    throw NotConfirmed(host, "stopped taking data: " + std::to_string(bytes.size() - written) +
                                 " of " + std::to_string(bytes.size()) + " octets not taken " +
                                 Within(limit));
  }
  if (written == 0) throw CannotSend(host, why);
  throw NotConfirmed(host, "reset the connection: " + why);
}

StreamEnding ReadToTheEnd(StreamConnection& connection, SteadyTime until) {
  StreamEnding ending;
  std::string scratch;
  std::string why;
  Received read;
  // A close_notify ends the receiver's side; only the end of the stream may follow it.
  while ((read = connection.Read(scratch, until, why)) == Received::kCloseNotify) {
    ending.closedInTurn = true;
  }
  switch (read) {
    case Received::kData:
      ending.answered = true;
      break;
    case Received::kEnd:
      ending.closedInTurn = true;
      break;
    case Received::kReset:
      ending.reset = why;
      break;
    case Received::kUnreadable:
      ending.unreadable = why;
      break;
    case Received::kCertificateRequired:
      ending.unreadable = kNoClientCertificate;
      break;
    case Received::kNothing:
      ending.timedOut = true;
      break;
    case Received::kCloseNotify:
      break;
  }
  // What the receiver's system had taken of ours when its end came: a receiver that ends its
  // side before our end has reached it cannot have read up to it.
  ending.unacknowledged = connection.Unacknowledged();
  // A reset that came behind the end: the receiver closed with our bytes unread.
  if (ending.closedInTurn && !ending.timedOut && ending.reset.empty()) {
    ending.reset = connection.PendingFailure();
  }
  return ending;
}

void ConfirmTaken(const std::string& host, const StreamEnding& ending, bool tls,
                  std::chrono::milliseconds limit) {
  if (ending.answered) {
    throw NotConfirmed(host, tls ? "answered with data after the message"
                                 : "answered with data: it does not take plain syslog");
  }
  if (!ending.unreadable.empty()) {
    throw NotConfirmed(host, "sent an alert or a record that cannot be read: " + ending.unreadable);
  }
  if (!ending.reset.empty()) throw NotConfirmed(host, "reset the connection: " + ending.reset);
  const std::size_t unacknowledged = ending.unacknowledged.value_or(0);
  if (ending.timedOut) {
    if (!ending.closedInTurn && unacknowledged > 0) {
      throw NotConfirmed(host, "stopped taking data: " + std::to_string(unacknowledged) +
                                   " octets not taken " + Within(limit));
    }
    throw NotConfirmed(host, "did not close the connection " + Within(limit));
  }
  if (!ending.closedInTurn)
    throw NotConfirmed(host, "did not close the connection " + Within(limit));
  if (unacknowledged > 0) {
    throw NotConfirmed(host, "closed its side before it had taken the whole message (" +
                                 std::to_string(unacknowledged) + " octets not taken)");
  }
}

void DeliverOverStream(StreamConnection& connection, const std::string& host,
                       std::string_view bytes, bool tls, std::chrono::milliseconds limit,
                       const SteadyClock& clock) {
  const SteadyTime until = clock.Now() + limit;
  std::string received;
  ExpectOpen(connection, host, tls ? Before::kTls : Before::kPlainSyslog, clock, received);
  WriteMessage(connection, host, bytes, until, limit);
  // A connection already reset refuses our end, and a receiver cannot have read up to an end
  // that never went; the reads still tell what the receiver did, which says more.
  std::string refused;
  connection.End(until, refused);
  StreamEnding ending = ReadToTheEnd(connection, until);
  if (!refused.empty() && ending.reset.empty() && ending.unreadable.empty() && !ending.answered) {
    ending.reset = refused;
  }
  ConfirmTaken(host, ending, tls, limit);
}

}  // namespace korvane
