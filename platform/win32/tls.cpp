#include "platform/win32/tls.h"

#include <windows.h>
#include <ws2tcpip.h>
// After windows.h, which they build on.
#define SECURITY_WIN32
#include <schannel.h>
#include <security.h>
#include <wincrypt.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <vector>

#include "base/unicode.h"
#include "platform/plain_stream.h"
#include "platform/win32/certificate_check.h"
#include "platform/win32/certificate_strength.h"
#include "platform/win32/security_library.h"
#include "platform/win32/tls_records.h"
#include "platform/win32/win32_text.h"

namespace korvane::win32 {
namespace {

using ConnectStep = ConnectFailure::Step;

// The content type of a TLS 1.2 alert record, which TLS 1.2 sends with its type in the clear.
constexpr char kAlertRecord = 21;

constexpr DWORD kContextFlags = ISC_REQ_SEQUENCE_DETECT | ISC_REQ_REPLAY_DETECT |
                                ISC_REQ_CONFIDENTIALITY | ISC_REQ_ALLOCATE_MEMORY | ISC_REQ_STREAM;

class SchannelStream final : public TlsConnection {
 public:
  SchannelStream(SOCKET s, PeerName peer)
      : socket_(s),
        peer_(std::move(peer)),
        target_(peer_.address ? std::wstring() : WideFromUtf8(peer_.verify)),
        facts_(s, SystemTcpInfo()) {}

  ~SchannelStream() override {
    if (haveContext_) Security().sspi->DeleteSecurityContext(&context_);
    if (haveCredentials_) Security().sspi->FreeCredentialsHandle(&credentials_);
    if (!finished_) shutdown(socket_, SD_SEND);
    closesocket(socket_);
  }

  bool Handshake() override {
    if (handshaken_) return true;
    if (!Flush()) return false;
    if (!negotiated_) {
      if (!handshake_.started) handshake_.flags = kContextFlags;
      const std::optional<SECURITY_STATUS> status = RunHandshake(
          handshake_,
          [&](unsigned long flags, bool withInput) {
            return Step(withInput ? &received_ : nullptr, flags);
          },
          [&] { return !received_.empty(); }, [&] { return Receive(); });
      if (!status) return false;
      if (*status != SEC_E_OK) throw HandshakeFailure(SecurityStatusText(*status));
      negotiated_ = true;
    }
    // The last flight goes out before the stream counts as ready.
    if (!Flush()) return false;
    CheckSession();
    if (Security().sspi->QueryContextAttributesW(&context_, SECPKG_ATTR_STREAM_SIZES, &sizes_) !=
        SEC_E_OK) {
      throw ConnectFailure(ConnectStep::kHandshake, "no stream sizes");
    }
    handshaken_ = true;
    return true;
  }

  SOCKET Socket() const override { return socket_; }
  bool WantsToWrite() const override { return !outgoing_.empty(); }

  void AcquireCredentials() {
    SCHANNEL_CRED credentials{};
    credentials.dwVersion = SCHANNEL_CRED_VERSION;
    // The certificate is checked here, against the store, once the handshake is done.
    credentials.dwFlags =
        SCH_CRED_MANUAL_CRED_VALIDATION | SCH_CRED_NO_DEFAULT_CREDS | SCH_USE_STRONG_CRYPTO;
    for (const DWORD protocols :
         {DWORD{SP_PROT_TLS1_2_CLIENT | SP_PROT_TLS1_3_CLIENT}, DWORD{SP_PROT_TLS1_2_CLIENT}}) {
      credentials.grbitEnabledProtocols = protocols;
      const SECURITY_STATUS status = Security().sspi->AcquireCredentialsHandleW(
          nullptr, const_cast<wchar_t*>(UNISP_NAME_W), SECPKG_CRED_OUTBOUND, nullptr, &credentials,
          nullptr, nullptr, &credentials_, nullptr);
      if (status == SEC_E_OK) {
        haveCredentials_ = true;
        return;
      }
      if (protocols == SP_PROT_TLS1_2_CLIENT) {
        throw ConnectFailure(ConnectStep::kTlsSetup, ErrorText(static_cast<DWORD>(status)));
      }
    }
  }

  bool Write(std::string_view bytes, SteadyTime until, std::size_t& written,
             std::string& why) override {
    written = 0;
    const Deadline deadline(until);
    if (!FinishRenegotiation(deadline, why)) return false;
    const std::size_t size = bytes.size();
    std::string out;
    while (!bytes.empty()) {
      const std::size_t length = std::min<std::size_t>(bytes.size(), sizes_.cbMaximumMessage);
      std::vector<char> record(sizes_.cbHeader + length + sizes_.cbTrailer);
      std::copy_n(bytes.data(), length, record.data() + sizes_.cbHeader);
      SecBuffer buffers[4] = {
          {sizes_.cbHeader, SECBUFFER_STREAM_HEADER, record.data()},
          {static_cast<unsigned long>(length), SECBUFFER_DATA, record.data() + sizes_.cbHeader},
          {sizes_.cbTrailer, SECBUFFER_STREAM_TRAILER, record.data() + sizes_.cbHeader + length},
          {0, SECBUFFER_EMPTY, nullptr}};
      SecBufferDesc description{SECBUFFER_VERSION, 4, buffers};
      const SECURITY_STATUS status = Security().sspi->EncryptMessage(&context_, 0, &description, 0);
      if (status != SEC_E_OK) {
        why = "cannot encrypt: " + ErrorText(static_cast<DWORD>(status));
        return false;
      }
      out.append(record.data(), buffers[0].cbBuffer + buffers[1].cbBuffer + buffers[2].cbBuffer);
      bytes.remove_prefix(length);
    }
    std::size_t sent = 0;
    if (SendWithin(out, deadline, sent, why)) {
      written = size;
      return true;
    }
    // The share of the message that the records sent so far carry.
    written = sent == 0 ? 0 : std::max<std::size_t>(1, sent * size / out.size());
    return false;
  }

  Received Read(std::string& into, SteadyTime until, std::string& why) override {
    return ReadWithin(
        Deadline(until), [&] { return ReadOnce(into, why); },
        [&](const Deadline& deadline) { return WaitFor(socket_, Until::kReadable, deadline); });
  }

  bool End(SteadyTime until, std::string& why) override {
    finished_ = true;
    std::size_t sent = 0;
    if (!SendWithin(CloseNotify(), Deadline(until), sent, why) || !EndSending(socket_, why)) {
      return false;
    }
    facts_.Ended();
    return true;
  }

  std::optional<std::size_t> Unacknowledged() override { return facts_.Unacknowledged(); }
  std::string PendingFailure() override { return facts_.PendingFailure(); }

 private:
  // One call of the handshake with what has been received; sends what it produces and keeps
  // what it did not use.
  SECURITY_STATUS Step(std::string* input, unsigned long flags) {
    SecBuffer out[1] = {{0, SECBUFFER_TOKEN, nullptr}};
    SecBufferDesc outDescription{SECBUFFER_VERSION, 1, out};
    SecBuffer in[2] = {{0, SECBUFFER_TOKEN, nullptr}, {0, SECBUFFER_EMPTY, nullptr}};
    SecBufferDesc inDescription{SECBUFFER_VERSION, 2, in};
    if (input != nullptr) {
      in[0].cbBuffer = static_cast<unsigned long>(input->size());
      in[0].pvBuffer = input->data();
    }
    unsigned long attributes = 0;
    const SECURITY_STATUS status = Security().sspi->InitializeSecurityContextW(
        &credentials_, haveContext_ ? &context_ : nullptr, Target(), flags, 0, 0,
        input ? &inDescription : nullptr, 0, haveContext_ ? nullptr : &context_, &outDescription,
        &attributes, nullptr);
    if (!haveContext_ && (status == SEC_I_CONTINUE_NEEDED || status == SEC_E_OK)) {
      haveContext_ = true;
    }
    if (out[0].pvBuffer != nullptr) {
      // Once this side has ended, nothing more can go out.
      if (!finished_) outgoing_.append(static_cast<const char*>(out[0].pvBuffer), out[0].cbBuffer);
      Security().sspi->FreeContextBuffer(out[0].pvBuffer);
      Flush();
    }
    // What was not used stays for the next call; a call that asks for more, or for
    // credentials, used nothing.
    if (input != nullptr && status != SEC_E_INCOMPLETE_MESSAGE &&
        status != SEC_I_INCOMPLETE_CREDENTIALS) {
      if (in[1].BufferType == SECBUFFER_EXTRA && in[1].cbBuffer > 0) {
        input->erase(0, input->size() - in[1].cbBuffer);
      } else {
        input->clear();
      }
    }
    return status;
  }

  // Sends what the system takes now of the handshake's flights; true once nothing is left.
  // Nothing waits: what is left goes on the next turn.
  bool Flush() {
    while (!outgoing_.empty()) {
      const int n = send(socket_, outgoing_.data(), static_cast<int>(outgoing_.size()), 0);
      if (n == SOCKET_ERROR) {
        const int error = WSAGetLastError();
        if (error == WSAEWOULDBLOCK) return false;
        throw HandshakeFailure(SocketErrorText(error));
      }
      facts_.Handed(static_cast<std::size_t>(n));
      outgoing_.erase(0, static_cast<std::size_t>(n));
    }
    return true;
  }

  // What has arrived of the server's answer; false when nothing has yet.
  bool Receive() {
    char buffer[16384];
    const int n = recv(socket_, buffer, sizeof buffer, 0);
    if (n == 0) throw HandshakeFailure("the server closed the connection");
    if (n == SOCKET_ERROR) {
      const int error = WSAGetLastError();
      if (error == WSAEWOULDBLOCK) return false;
      throw HandshakeFailure(SocketErrorText(error));
    }
    received_.append(buffer, static_cast<std::size_t>(n));
    serverHandshake_.Received(std::string_view(buffer, static_cast<std::size_t>(n)));
    return true;
  }

  // What the handshake agreed on, checked as the certificate store and the floor on strength
  // have it; a failure is raised.
  void CheckSession() {
    CheckCertificate();
    CheckKeyExchange();
  }

  void CheckCertificate() {
    PCCERT_CONTEXT certificate = nullptr;
    if (Security().sspi->QueryContextAttributesW(&context_, SECPKG_ATTR_REMOTE_CERT_CONTEXT,
                                                 &certificate) != SEC_E_OK ||
        certificate == nullptr) {
      throw ConnectFailure(ConnectStep::kNoCertificate, "no certificate");
    }
    const std::optional<ConnectFailure> problem = ServerCertificateProblem(certificate, peer_);
    Security().CertFreeCertificateContext(certificate);
    if (problem) throw *problem;
  }

  // The certificate is not all: a finite-field key exchange of too few bits, or of bits the
  // system does not tell, protects the message no better than a weak key would.
  void CheckKeyExchange() {
    SecPkgContext_ConnectionInfo info{};
    if (Security().sspi->QueryContextAttributesW(&context_, SECPKG_ATTR_CONNECTION_INFO, &info) !=
        SEC_E_OK) {
      throw ConnectFailure(ConnectStep::kHandshake,
                           "the system does not tell how the keys were exchanged");
    }
    const std::string weak = WeakKeyExchange(info.aiExch, info.dwExchStrength);
    if (!weak.empty()) throw ConnectFailure(ConnectStep::kHandshake, "the key exchange is " + weak);
  }

  // One read of what the receiver sent, without waiting; kNothing when there is nothing yet.
  // Every record is decrypted as it comes, before the message goes too: application data is
  // data, and the receiver's close_notify the start of its end. Nothing is read past.
  Received ReadOnce(std::string& into, std::string& why) {
    for (;;) {
      if (renegotiating_) {
        if (const std::optional<Received> read = Renegotiate(why)) return *read;
      }
      if (!closeNotified_ && !renegotiating_) {
        if (const std::optional<Received> read = DecryptHeld(into, why)) return *read;
      }
      char buffer[16384];
      const int n = recv(socket_, buffer, sizeof buffer, 0);
      if (n == 0) return Received::kEnd;
      if (n < 0) {
        const int error = WSAGetLastError();
        if (error == WSAEWOULDBLOCK) return Received::kNothing;
        why = SocketErrorText(error);
        return Received::kReset;
      }
      // Past the close_notify only the end of the connection, or its reset, is left.
      if (!closeNotified_) received_.append(buffer, static_cast<std::size_t>(n));
    }
  }

  // Decrypts the next whole record held; nothing when none is whole yet. A message of the
  // handshake's after the handshake (TLS 1.3's tickets and key updates, TLS 1.2's request for
  // a new handshake) goes back to the handshake call, as Schannel asks of a client; any other
  // status is a record that cannot be read.
  std::optional<Received> DecryptHeld(std::string& into, std::string& why) {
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
      // Windows gives SEC_I_CONTEXT_EXPIRED.
      if (status == SEC_E_OK && alert && data.empty()) {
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

  // The first call of the handshake for what the receiver sent after it, with that message
  // and what follows it as the input. Tickets and key updates end there; a request for a new
  // handshake goes on in the reads that follow, unless this side has ended: then nothing can
  // answer it, and it stays unanswered, as a client may leave it (RFC 5246, 7.4.1.1).
  std::optional<Received> StartRenegotiation(std::string& why) {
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
      case SEC_I_CONTINUE_NEEDED:
      case SEC_E_INCOMPLETE_MESSAGE:
      case SEC_I_INCOMPLETE_CREDENTIALS:
        renegotiating_ = !finished_;
        return std::nullopt;
      default:
        why = SecurityStatusText(handshake_.status);
        return Received::kUnreadable;
    }
  }

  // Goes on with a new handshake that the receiver asked for: kNothing while it waits for
  // the receiver, a failure as what was read, nothing once it is done and checked as the
  // first one was.
  std::optional<Received> Renegotiate(std::string& why) {
    try {
      const std::optional<SECURITY_STATUS> status = RunHandshake(
          handshake_,
          [&](unsigned long flags, bool withInput) {
            return Step(withInput ? &received_ : nullptr, flags);
          },
          [&] { return !received_.empty(); }, [&] { return Receive(); });
      if (!status || !Flush()) return Received::kNothing;
      renegotiating_ = false;
      if (*status != SEC_E_OK) throw HandshakeFailure(SecurityStatusText(*status));
      CheckSession();
    } catch (const ConnectFailure& failure) {
      renegotiating_ = false;
      why = failure.why();
      return Received::kUnreadable;
    }
    return std::nullopt;
  }

  // A new handshake that the receiver asked for before the message goes is done first, within
  // the deadline; false, with the reason (or none when the time ran out), when it is not.
  bool FinishRenegotiation(const Deadline& deadline, std::string& why) {
    while (renegotiating_) {
      std::string data;
      switch (ReadOnce(data, why)) {
        case Received::kNothing:
          break;
        case Received::kData:
          why = "the receiver sent data before the message";
          return false;
        case Received::kEnd:
        case Received::kCloseNotify:
          why = "the receiver closed the connection";
          return false;
        case Received::kReset:
        case Received::kUnreadable:
        case Received::kCertificateRequired:
          return false;
      }
      if (renegotiating_ &&
          !WaitFor(socket_, WantsToWrite() ? Until::kWritable : Until::kReadable, deadline)) {
        why.clear();
        return false;
      }
    }
    return true;
  }

  // The close_notify alert, ready to send; empty when the context gives none.
  std::string CloseNotify() {
    DWORD type = SCHANNEL_SHUTDOWN;
    SecBuffer control[1] = {{sizeof type, SECBUFFER_TOKEN, &type}};
    SecBufferDesc controlDescription{SECBUFFER_VERSION, 1, control};
    if (Security().sspi->ApplyControlToken(&context_, &controlDescription) != SEC_E_OK) return {};
    SecBuffer out[1] = {{0, SECBUFFER_TOKEN, nullptr}};
    SecBufferDesc outDescription{SECBUFFER_VERSION, 1, out};
    unsigned long attributes = 0;
    Security().sspi->InitializeSecurityContextW(&credentials_, &context_, Target(), kContextFlags,
                                                0, 0, nullptr, 0, nullptr, &outDescription,
                                                &attributes, nullptr);
    if (out[0].pvBuffer == nullptr) return {};
    std::string token(static_cast<const char*>(out[0].pvBuffer), out[0].cbBuffer);
    Security().sspi->FreeContextBuffer(out[0].pvBuffer);
    return token;
  }

  // Sends all of `bytes` by the deadline; false with the reason when the connection fails, or
  // with none when the time runs out. `sent` tells how far it came.
  bool SendWithin(std::string_view bytes, const Deadline& deadline, std::size_t& sent,
                  std::string& why) {
    sent = 0;
    while (sent < bytes.size()) {
      const int n = send(socket_, bytes.data() + sent, static_cast<int>(bytes.size() - sent), 0);
      if (n != SOCKET_ERROR) {
        sent += static_cast<std::size_t>(n);
        facts_.Handed(static_cast<std::size_t>(n));
        continue;
      }
      const int error = WSAGetLastError();
      if (error != WSAEWOULDBLOCK) {
        why = SocketErrorText(error);
        return false;
      }
      if (!WaitFor(socket_, Until::kWritable, deadline)) {
        why.clear();
        return false;
      }
    }
    return true;
  }

  // The name for SNI, or none for an address (RFC 6066).
  wchar_t* Target() { return target_.empty() ? nullptr : target_.data(); }

  // Once the server has asked for a client certificate and the handshake went on without one,
  // its ending the handshake, however it does, is its verdict on our having none. Schannel
  // tells of the request (SEC_I_INCOMPLETE_CREDENTIALS); Wine's does not, and the request is
  // read off the records.
  ConnectFailure HandshakeFailure(const std::string& why) const {
    if ((handshake_.flags & ISC_REQ_USE_SUPPLIED_CREDS) != 0 ||
        serverHandshake_.CertificateRequested()) {
      return ConnectFailure(ConnectStep::kClientCertificate,
                            "refused after asking for a client certificate");
    }
    return ConnectFailure(ConnectStep::kHandshake, why);
  }

  SOCKET socket_;
  PeerName peer_;
  std::wstring target_;
  CredHandle credentials_{};
  CtxtHandle context_{};
  bool haveCredentials_ = false;
  bool haveContext_ = false;
  bool negotiated_ = false;
  bool handshaken_ = false;
  std::string outgoing_;
  bool finished_ = false;
  HandshakeState handshake_;
  ServerHandshake serverHandshake_;
  bool renegotiating_ = false;
  bool closeNotified_ = false;
  SecPkgContext_StreamSizes sizes_{};
  std::string received_;
  StreamFacts facts_;
};

}  // namespace

std::optional<SECURITY_STATUS> RunHandshake(HandshakeState& state, const HandshakeStep& step,
                                            const std::function<bool()>& hasInput,
                                            const std::function<bool()>& receive) {
  if (!state.started) {
    state.started = true;
    state.status = step(state.flags, false);
  }
  for (;;) {
    if (state.status == SEC_I_CONTINUE_NEEDED || state.status == SEC_E_INCOMPLETE_MESSAGE) {
      if ((state.status == SEC_E_INCOMPLETE_MESSAGE || !hasInput()) && !receive()) {
        return std::nullopt;
      }
    } else if (state.status == SEC_I_INCOMPLETE_CREDENTIALS &&
               (state.flags & ISC_REQ_USE_SUPPLIED_CREDS) == 0) {
      // The credentials hold no certificate: go on with them as they are.
      state.flags |= ISC_REQ_USE_SUPPLIED_CREDS;
    } else {
      return state.status;
    }
    state.status = step(state.flags, true);
  }
}

std::unique_ptr<TlsConnection> StartTls(SOCKET s, const PeerName& peer) {
  auto stream = std::make_unique<SchannelStream>(s, peer);
  stream->AcquireCredentials();
  return stream;
}

}  // namespace korvane::win32
