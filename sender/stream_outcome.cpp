#include "sender/stream_outcome.h"

#include "base/quote.h"

namespace korvane {

void ExpectOpen(StreamPipe& pipe, const std::string& host, Before kind, std::string& received) {
  // One look, without waiting: a receiver that has already closed or reset would lose the
  // message without a word.
  std::string why;
  switch (pipe.Read(received, why)) {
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
      throw CannotSend(host, why);
    case Received::kUnreadable:
      throw CannotSend(host, "the receiver sent an alert or a record that cannot be read: " + why);
    case Received::kCertificateRequired:
      throw CannotSend(host, kNoClientCertificate);
  }
}

void WriteMessage(StreamPipe& pipe, const std::string& host, std::string_view bytes,
                  const Deadline& deadline, const Waiter& waiter) {
  std::size_t written = 0;
  std::string why;
  if (WriteAll(pipe, bytes, deadline, waiter, written, why)) return;
  if (why.empty() && written == 0) {
    throw CannotSend(host, "the receiver took none of the message " + Within(deadline));
  }
  if (why.empty()) {
    throw NotConfirmed(host, "stopped taking data: " + std::to_string(bytes.size() - written) +
                                 " of " + std::to_string(bytes.size()) + " octets not taken " +
                                 Within(deadline));
  }
  if (written == 0) throw CannotSend(host, why);
  throw NotConfirmed(host, "reset the connection: " + why);
}

StreamEnding ReadToTheEnd(StreamPipe& pipe, const Deadline& deadline, const Waiter& waiter) {
  StreamEnding ending;
  std::string scratch;
  std::string why;
  Received read;
  // A close_notify ends the receiver's side; only the end of the stream may follow it.
  while ((read = ReadBy(pipe, scratch, deadline, waiter, why)) == Received::kCloseNotify) {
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
  ending.unacknowledged = pipe.Unacknowledged();
  // A reset that came behind the end: the receiver closed with our bytes unread.
  if (ending.closedInTurn && !ending.timedOut && ending.reset.empty()) {
    ending.reset = pipe.PendingFailure();
  }
  return ending;
}

void ConfirmTaken(const std::string& host, const StreamEnding& ending, bool tls,
                  const Deadline& deadline) {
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
                                   " octets not taken " + Within(deadline));
    }
    throw NotConfirmed(host, "did not close the connection " + Within(deadline));
  }
  if (!ending.closedInTurn)
    throw NotConfirmed(host, "did not close the connection " + Within(deadline));
  if (unacknowledged > 0) {
    throw NotConfirmed(host, "closed its side before it had taken the whole message (" +
                                 std::to_string(unacknowledged) + " octets not taken)");
  }
}

void DeliverOverStream(StreamPipe& pipe, const std::string& host, std::string_view bytes,
                       bool tls, std::chrono::milliseconds limit, const Waiter& waiter) {
  const Deadline deadline(limit, waiter.Clock());
  std::string received;
  ExpectOpen(pipe, host, tls ? Before::kTls : Before::kPlainSyslog, received);
  WriteMessage(pipe, host, bytes, deadline, waiter);
  // A connection already reset refuses our end, and a receiver cannot have read up to an end
  // that never went; the reads still tell what the receiver did, which says more.
  std::string refused;
  EndBy(pipe, deadline, waiter, refused);
  StreamEnding ending = ReadToTheEnd(pipe, deadline, waiter);
  if (!refused.empty() && ending.reset.empty() && ending.unreadable.empty() && !ending.answered) {
    ending.reset = refused;
  }
  ConfirmTaken(host, ending, tls, deadline);
}

}  // namespace korvane
