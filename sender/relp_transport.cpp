#include "sender/relp_transport.h"

#include "base/failure.h"
#include "base/quote.h"
#include "sender/bounds.h"
#include "sender/stream_outcome.h"
#include "sender/stream_transport.h"
#include "sender/words.h"

namespace korvane {
namespace {

constexpr std::uint32_t kOpenTxnr = 1;
constexpr std::uint32_t kSyslogTxnr = 2;
constexpr std::uint32_t kCloseTxnr = 3;

}  // namespace

RelpTransport::RelpTransport(Network& network, const Destination& destination,
                             std::uint16_t localPort)
    : waiter_(network.waiter()),
      host_(destination.host),
      port_(destination.port),
      step_(kConnectBudget, waiter_.Clock()),
      connection_(network.StartStream(destination.host, destination.port,
                                      StreamOptionsFor(localPort, false))) {}

bool RelpTransport::Advance() { return Open(false); }

StreamPipe& RelpTransport::Connection() { return Finished(*connection_, host_, port_); }

void RelpTransport::Finish() {
  Open(true);
  if (failure_) std::rethrow_exception(failure_);
}

void RelpTransport::Lost(bool messageOut, const std::string& predicate) const {
  if (messageOut) throw NotConfirmed(host_, predicate);
  throw CannotSend(host_, "the RELP session did not open: the receiver " + predicate);
}

bool RelpTransport::Open(bool block) {
  if (open_ || failure_) return true;
  static const std::string open =
      RelpFrame(kOpenTxnr, "open", RelpOffers("korvane", KORVANE_VERSION));
  try {
    if (!block && !connection_->Advance()) return false;
    // The open goes as far as the system takes it at once on a turn, the rest on the next.
    if (offered_ < open.size()) {
      std::size_t written = 0;
      std::string why;
      const Deadline now(std::chrono::milliseconds(0), waiter_.Clock());
      const bool all = WriteAll(Connection(), std::string_view(open).substr(offered_),
                                block ? step_ : now, waiter_, written, why);
      offered_ += written;
      if (!all && !why.empty()) throw CannotSend(host_, why);
      if (!all && (block || step_.Passed())) {
        throw CannotSend(host_, "the receiver is not reading the RELP open: " + TimedOut(step_));
      }
      if (!all) return false;
    }
    const std::optional<RelpAnswer> answer = Answer(kOpenTxnr, step_, block, false);
    if (!answer) return false;
    if (answer->status != 200) {
      throw CannotSend(host_, "the receiver refused the RELP session: " +
                                  std::to_string(answer->status) + " " + answer->text);
    }
    std::string commands;
    if (!OffersSyslog(answer->offers, commands)) {
      throw CannotSend(host_, "the receiver does not take syslog messages over RELP (it offers " +
                                  Quoted(commands) + ")");
    }
    open_ = true;
  } catch (...) {
    failure_ = std::current_exception();
  }
  return true;
}

std::optional<RelpAnswer> RelpTransport::Answer(std::uint32_t txnr, const Deadline& deadline,
                                                bool block, bool messageOut) {
  for (;;) {
    RelpReceived frame;
    std::size_t consumed = 0;
    std::string why;
    switch (ReadRelpFrame(received_, frame, consumed, why)) {
      case RelpRead::kFrame: {
        received_.erase(0, consumed);
        if (frame.command == "serverclose") {
          Lost(messageOut, "closed the session before its answer (serverclose)");
        }
        if (frame.command != "rsp") {
          Lost(messageOut, "sent " + Quoted(frame.command) + " where an answer was due");
        }
        if (frame.txnr != txnr) {
          Lost(messageOut, "answered transaction " + std::to_string(frame.txnr) + ", not " +
                               std::to_string(txnr));
        }
        RelpAnswer answer;
        if (!ReadRelpAnswer(frame.data, answer, why)) Lost(messageOut, "sent " + why);
        return answer;
      }
      case RelpRead::kMalformed:
        Lost(messageOut, "sent a malformed answer: " + why);
      case RelpRead::kIncomplete:
        break;
    }
    StreamPipe& pipe = Connection();
    const Received read = block ? ReadBy(pipe, received_, deadline, waiter_, why)
                                : pipe.Read(received_, why);
    switch (read) {
      case Received::kData:
        continue;
      case Received::kEnd:
      case Received::kCloseNotify:
        Lost(messageOut, "closed the connection before its answer");
      case Received::kReset:
      case Received::kUnreadable:
      case Received::kCertificateRequired:  // a plain connection tells none of these two
        Lost(messageOut, "reset the connection: " + why);
      case Received::kNothing:
        if (!block && !deadline.Passed()) return std::nullopt;
        Lost(messageOut, "gave no answer " + Within(deadline));
    }
  }
}

void RelpTransport::ExpectOpen() {
  // A receiver that has closed the session, or the connection, would lose the message.
  std::size_t before = 0;
  do {
    before = received_.size();
    korvane::ExpectOpen(Connection(), host_, Before::kRelp, received_);
  } while (received_.size() != before && received_.size() <= kMaxRelpReply);
  // Nothing but a hint that the session ends may come before the message: an answer to a
  // transaction not yet sent is a protocol error, and would be taken for the message's.
  RelpReceived frame;
  std::size_t consumed = 0;
  std::string why;
  if (ReadRelpFrame(received_, frame, consumed, why) != RelpRead::kFrame) return;
  if (frame.command == "serverclose") {
    throw CannotSend(host_, "the receiver closed the session (serverclose)");
  }
  if (frame.command == "rsp") {
    throw CannotSend(host_, "the receiver answered transaction " + std::to_string(frame.txnr) +
                                " before it was sent: a protocol error");
  }
  throw CannotSend(host_, "the receiver sent " + Quoted(frame.command) +
                              " before the message: a protocol error");
}

void RelpTransport::Send(std::string_view frame) {
  if (sent_) throw Failure("the session has already carried its message");
  Finish();
  sent_ = true;
  const Deadline deadline(kSendLimit, waiter_.Clock());
  ExpectOpen();
  WriteMessage(Connection(), host_, RelpFrame(kSyslogTxnr, "syslog", frame), deadline, waiter_);
  const RelpAnswer answer = *Answer(kSyslogTxnr, deadline, true, true);
  if (answer.status != 200) {
    throw CannotSend(host_, "the receiver refused the message: " + std::to_string(answer.status) +
                                (answer.text.empty() ? "" : " " + answer.text));
  }
  // Taken. The session's close is a courtesy, within a short bound: nothing that happens to
  // it makes the message unsent.
  const Deadline closeBy = deadline.Sooner(kCloseAnswerLimit);
  std::size_t written = 0;
  std::string why;
  if (WriteAll(Connection(), RelpFrame(kCloseTxnr, "close", {}), closeBy, waiter_, written,
               why)) {
    try {
      Answer(kCloseTxnr, closeBy, true, true);
    } catch (const Failure&) {
    }
  }
  connection_->Take();  // the session's end
}

}  // namespace korvane
