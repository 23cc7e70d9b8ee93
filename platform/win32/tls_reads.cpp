#include "platform/plain_stream.h"
#include "platform/win32/schannel_stream.h"
#include "platform/win32/security_library.h"

// The reads of the Schannel stream: each record decrypted as it comes, and the handshakes
// that the receiver asks for after the first.

namespace korvane::win32 {
namespace {

// The content type of a TLS 1.2 alert record, which TLS 1.2 sends with its type in the clear.
constexpr char kAlertRecord = 21;

}  // namespace

Received SchannelStream::Read(std::string& into, std::string& why) {
  if (taken_) {
    // What the end of this side took in before the context shut down comes first.
    const TakenRead taken = std::move(*taken_);
    taken_.reset();
    into += taken.data;
    why = taken.why;
    return taken.read;
  }
  return ReadOnce(into, why);
}

Wanted SchannelStream::WaitingFor() const {
  return {WantsToWrite() ? Wanted::What::kWritable : waitingFor_,
          static_cast<std::intptr_t>(socket_)};
}

Received SchannelStream::ReadOnce(std::string& into, std::string& why) {
  // What is held first, then one read of the socket at most: nothing here reads on and on
  // while a receiver keeps sending.
  if (const std::optional<Received> held = FromHeld(into, why)) return *held;
  char buffer[16384];
  const int n = recv(socket_, buffer, sizeof buffer, 0);
  waitingFor_ = Wanted::What::kReadable;
  if (n == 0) return Received::kEnd;
  if (n < 0) {
    const int error = WSAGetLastError();
    if (error == WSAEWOULDBLOCK) return Received::kNothing;
    why = SocketErrorText(error);
    return Received::kReset;
  }
  // Past the close_notify only the end of the connection, or its reset, is left.
  if (closeNotified_) return Received::kNothing;
  received_.append(buffer, static_cast<std::size_t>(n));
  return FromHeld(into, why).value_or(Received::kNothing);
}

std::optional<Received> SchannelStream::FromHeld(std::string& into, std::string& why) {
  if (renegotiating_) {
    if (const std::optional<Received> read = Renegotiate(why)) return read;
  }
  if (closeNotified_ || renegotiating_) return std::nullopt;
  return DecryptHeld(into, why);
}

std::optional<Received> SchannelStream::DecryptHeld(std::string& into, std::string& why) {
  while (!received_.empty()) {
    SecBuffer buffers[4] = {
        {static_cast<unsigned long>(received_.size()), SECBUFFER_DATA, received_.data()},
        {0, SECBUFFER_EMPTY, nullptr},
        {0, SECBUFFER_EMPTY, nullptr},
        {0, SECBUFFER_EMPTY, nullptr}};
    SecBufferDesc description{SECBUFFER_VERSION, 4, buffers};
    const SECURITY_STATUS status =
        Security().sspi->DecryptMessage(&context_, &description, 0, nullptr);
    if (status == SEC_E_INCOMPLETE_MESSAGE) return std::nullopt;
    if (status == SEC_I_CONTEXT_EXPIRED) {
      closeNotified_ = true;
      received_.clear();
      return Received::kCloseNotify;
    }
    if (status != SEC_E_OK && status != SEC_I_RENEGOTIATE) {
      why = SecurityStatusText(status);
      return Received::kUnreadable;
    }
    // The buffers point into what was held, decrypted in place: what follows the record
    // is taken out before the rest is let go.
    const bool alert = received_[0] == kAlertRecord;
    std::string data;
    std::string extra;
    for (const SecBuffer& part : buffers) {
      const char* bytes = static_cast<const char*>(part.pvBuffer);
      if (part.BufferType == SECBUFFER_DATA) data.append(bytes, part.cbBuffer);
      if (part.BufferType == SECBUFFER_EXTRA) extra.assign(bytes, part.cbBuffer);
    }
    received_ = std::move(extra);
    // Wine's Schannel gives the close_notify as an alert that decrypts to nothing, where
    // Windows gives SEC_I_CONTEXT_EXPIRED; only TLS 1.2, which Wine speaks alone, shows an
    // alert by its record's type.
    if (status == SEC_E_OK && alert && data.empty() && UnderWine()) {
      closeNotified_ = true;
      received_.clear();
      return Received::kCloseNotify;
    }
    if (status == SEC_I_RENEGOTIATE) {
      if (const std::optional<Received> failed = StartRenegotiation(why)) return failed;
    }
    if (!data.empty()) {
      into.append(data);
      return Received::kData;
    }
    if (renegotiating_) return std::nullopt;
  }
  return std::nullopt;
}

std::optional<Received> SchannelStream::StartRenegotiation(std::string& why) {
  handshake_ = HandshakeState{true, SEC_E_OK, kContextFlags};
  try {
    handshake_.status = Step(&received_, handshake_.flags);
  } catch (const ConnectFailure& failure) {
    why = failure.why();
    return Received::kReset;
  }
  switch (handshake_.status) {
    case SEC_E_OK:
      return std::nullopt;
    case SEC_E_INCOMPLETE_MESSAGE:
      // Wine's Schannel takes the request in DecryptMessage and hands nothing back: with no
      // record to start from, it cannot begin the new handshake.
      if (received_.empty()) return std::nullopt;
      [[fallthrough]];
    case SEC_I_CONTINUE_NEEDED:
    case SEC_I_INCOMPLETE_CREDENTIALS:
      renegotiating_ = !finished_;
      return std::nullopt;
    case SEC_E_CONTEXT_EXPIRED:
    case SEC_I_CONTEXT_EXPIRED:
      // Once this side has ended, the context takes no message of the handshake's: a ticket
      // or key update that comes then is left, and the reads go on.
      if (finished_) return std::nullopt;
      [[fallthrough]];
    default:
      why = SecurityStatusText(handshake_.status);
      return Received::kUnreadable;
  }
}

std::optional<Received> SchannelStream::Renegotiate(std::string& why) {
  try {
    const std::optional<SECURITY_STATUS> status = RunHandshake(
        handshake_,
        [&](unsigned long flags, bool withInput) {
          return Step(withInput ? &received_ : nullptr, flags);
        },
        [&] { return !received_.empty(); }, [&] { return Receive(); });
    if (!status || !Flush()) return Received::kNothing;
    if (*status != SEC_E_OK) throw HandshakeFailure(SecurityStatusText(*status));
    renegotiating_ = false;
    CheckSession();
    // A new handshake may have agreed on another cipher, with records of other sizes.
    if (Security().sspi->QueryContextAttributesW(&context_, SECPKG_ATTR_STREAM_SIZES, &sizes_) !=
        SEC_E_OK) {
      throw ConnectFailure(ConnectFailure::Step::kHandshake, "no stream sizes");
    }
  } catch (const ConnectFailure& failure) {
    renegotiating_ = false;
    why = failure.why();
    return Received::kUnreadable;
  }
  return std::nullopt;
}

Io SchannelStream::GoOnRenegotiating(std::string& why) {
  std::string data;
  switch (ReadOnce(data, why)) {
    case Received::kNothing:
      return renegotiating_ ? Io::kWait : Io::kDone;
    case Received::kData:
      why = "the receiver sent data before the message";
      return Io::kFailed;
    case Received::kEnd:
    case Received::kCloseNotify:
      why = "the receiver closed the connection";
      return Io::kFailed;
    case Received::kReset:
    case Received::kUnreadable:
    case Received::kCertificateRequired:
      break;
  }
  return Io::kFailed;
}

}  // namespace korvane::win32
