#include "platform/win32/tls.h"

#include <windows.h>
#include <ws2tcpip.h>
// After windows.h, which it builds on.
#include <wincrypt.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <vector>

#include "base/unicode.h"
#include "platform/plain_stream.h"
#include "platform/win32/certificate_check.h"
#include "platform/win32/certificate_strength.h"
#include "platform/win32/schannel_stream.h"
#include "platform/win32/security_library.h"

// The Schannel stream's handshake, writes and end, and the handshake's loop.

namespace korvane::win32 {
namespace {

using ConnectStep = ConnectFailure::Step;

}  // namespace

SchannelStream::~SchannelStream() {
  if (haveContext_) Security().sspi->DeleteSecurityContext(&context_);
  if (haveCredentials_) Security().sspi->FreeCredentialsHandle(&credentials_);
  if (!finished_) shutdown(socket_, SD_SEND);
  closesocket(socket_);
}

bool SchannelStream::Handshake() {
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

void SchannelStream::AcquireCredentials() {
  SCHANNEL_CRED credentials{};
  credentials.dwVersion = SCHANNEL_CRED_VERSION;
  // The certificate is checked here, against the store, once the handshake is done; no
  // certificate of the user's is offered.
  credentials.dwFlags =
      SCH_CRED_MANUAL_CRED_VALIDATION | SCH_CRED_NO_DEFAULT_CREDS | SCH_USE_STRONG_CRYPTO;
  // The request's floor: TLS 1.3 where the system has it, and TLS 1.2 unless the floor is
  // higher; a system without TLS 1.3 is asked again for TLS 1.2 alone.
  const DWORD twelve = request_.floor <= 0x0303 ? DWORD{SP_PROT_TLS1_2_CLIENT} : 0;
  const DWORD choices[] = {twelve | SP_PROT_TLS1_3_CLIENT, twelve};
  for (const DWORD protocols : choices) {
    if (protocols == 0) break;
    credentials.grbitEnabledProtocols = protocols;
    const SECURITY_STATUS status = Security().sspi->AcquireCredentialsHandleW(
        nullptr, const_cast<wchar_t*>(UNISP_NAME_W), SECPKG_CRED_OUTBOUND, nullptr, &credentials,
        nullptr, nullptr, &credentials_, nullptr);
    if (status == SEC_E_OK) {
      haveCredentials_ = true;
      return;
    }
    if (protocols == choices[1] || choices[1] == 0) {
      throw ConnectFailure(ConnectStep::kTlsSetup, ErrorText(static_cast<DWORD>(status)));
    }
  }
}

Io SchannelStream::Write(std::string_view bytes, std::size_t& count, std::string& why) {
  count = 0;
  // What is left of the handshake's own flights goes first, in order.
  try {
    if (!Flush()) return Io::kWait;
  } catch (const ConnectFailure& failure) {
    why = failure.why();
    return Io::kFailed;
  }
  if (renegotiating_) {
    const Io going = GoOnRenegotiating(why);
    if (going != Io::kDone) return going;
  }
  // The whole message is encrypted at the first call; each call sends on from there and tells
  // the share of the message that the records sent so far carry.
  if (!sealed_) {
    sealed_ = true;
    plainSize_ = bytes.size();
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
      const SECURITY_STATUS status =
          Security().sspi->EncryptMessage(&context_, 0, &description, 0);
      if (status != SEC_E_OK) {
        why = "cannot encrypt: " + ErrorText(static_cast<DWORD>(status));
        return Io::kFailed;
      }
      sending_.append(record.data(),
                      buffers[0].cbBuffer + buffers[1].cbBuffer + buffers[2].cbBuffer);
      bytes.remove_prefix(length);
    }
    sealedSize_ = sending_.size();
  }
  const Io sent = SendHeld(why);
  const std::size_t out = sealedSize_ - sending_.size();
  const std::size_t share = sending_.empty() ? plainSize_
                            : out == 0       ? 0
                                             : std::max<std::size_t>(1, out * plainSize_ / sealedSize_);
  count = share - told_;
  told_ = share;
  if (sent == Io::kWait && count > 0) return Io::kDone;
  return sent;
}

Io SchannelStream::End(std::string& why) {
  if (!finished_) {
    // What has come by now goes through the context before it shuts down: TLS 1.3's tickets
    // and key updates are the handshake's to take.
    TakenRead taken{Received::kNothing, {}, {}};
    taken.read = ReadOnce(taken.data, taken.why);
    if (taken.read != Received::kNothing) taken_ = std::move(taken);
    finished_ = true;
    sending_ += CloseNotify();
  }
  const Io sent = SendHeld(why);
  if (sent != Io::kDone) return sent;
  if (!EndSending(socket_, why)) return Io::kFailed;
  facts_.Ended();
  return Io::kDone;
}

Io SchannelStream::SendHeld(std::string& why) {
  waitingFor_ = Wanted::What::kWritable;
  while (!sending_.empty()) {
    const int n = send(socket_, sending_.data(), static_cast<int>(sending_.size()), 0);
    if (n == SOCKET_ERROR) {
      const int error = WSAGetLastError();
      if (error == WSAEWOULDBLOCK) return Io::kWait;
      why = SocketErrorText(error);
      return Io::kFailed;
    }
    facts_.Handed(static_cast<std::size_t>(n));
    sending_.erase(0, static_cast<std::size_t>(n));
  }
  return Io::kDone;
}

SECURITY_STATUS SchannelStream::Step(std::string* input, unsigned long flags) {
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

bool SchannelStream::Flush() {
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

bool SchannelStream::Receive() {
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

void SchannelStream::CheckSession() {
  CheckCertificate();
  CheckKeyExchange();
}

void SchannelStream::CheckCertificate() {
  PCCERT_CONTEXT certificate = nullptr;
  if (Security().sspi->QueryContextAttributesW(&context_, SECPKG_ATTR_REMOTE_CERT_CONTEXT,
                                               &certificate) != SEC_E_OK ||
      certificate == nullptr) {
    throw ConnectFailure(ConnectStep::kNoCertificate, "");
  }
  const std::optional<ConnectFailure> problem = ServerCertificateProblem(certificate, request_);
  Security().CertFreeCertificateContext(certificate);
  if (problem) throw *problem;
}

void SchannelStream::CheckKeyExchange() {
  SecPkgContext_ConnectionInfo info{};
  if (Security().sspi->QueryContextAttributesW(&context_, SECPKG_ATTR_CONNECTION_INFO, &info) !=
      SEC_E_OK) {
    throw ConnectFailure(ConnectStep::kHandshake,
                         "the system does not tell how the keys were exchanged");
  }
  const std::string weak = WeakKeyExchange(info.aiExch, info.dwExchStrength);
  if (!weak.empty()) throw ConnectFailure(ConnectStep::kHandshake, "the key exchange is " + weak);
}

std::string SchannelStream::CloseNotify() {
  DWORD type = SCHANNEL_SHUTDOWN;
  SecBuffer control[1] = {{sizeof type, SECBUFFER_TOKEN, &type}};
  SecBufferDesc controlDescription{SECBUFFER_VERSION, 1, control};
  if (Security().sspi->ApplyControlToken(&context_, &controlDescription) != SEC_E_OK) return {};
  SecBuffer out[1] = {{0, SECBUFFER_TOKEN, nullptr}};
  SecBufferDesc outDescription{SECBUFFER_VERSION, 1, out};
  unsigned long attributes = 0;
  Security().sspi->InitializeSecurityContextW(&credentials_, &context_, Target(), kContextFlags, 0,
                                              0, nullptr, 0, nullptr, &outDescription, &attributes,
                                              nullptr);
  if (out[0].pvBuffer == nullptr) return {};
  std::string token(static_cast<const char*>(out[0].pvBuffer), out[0].cbBuffer);
  Security().sspi->FreeContextBuffer(out[0].pvBuffer);
  return token;
}


ConnectFailure SchannelStream::HandshakeFailure(const std::string& why) const {
  // A new handshake after the first is read off no records: only Schannel tells of a request.
  const bool asked = (handshake_.flags & ISC_REQ_USE_SUPPLIED_CREDS) != 0 ||
                     (!renegotiating_ && serverHandshake_.CertificateRequested());
  if (asked) {
    return ConnectFailure(ConnectStep::kClientCertificate, "");
  }
  return ConnectFailure(ConnectStep::kHandshake, why);
}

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

namespace {

// The session on its way, handed over once the handshake is done.
class SchannelHandshake final : public TlsHandshake {
 public:
  explicit SchannelHandshake(std::unique_ptr<SchannelStream> tls) : tls_(std::move(tls)) {}

  bool Advance() override { return tls_->Handshake(); }
  Wanted WaitingFor() const override {
    return {tls_->WantsToWrite() ? Wanted::What::kWritable : Wanted::What::kReadable,
            static_cast<std::intptr_t>(tls_->Socket())};
  }
  std::unique_ptr<StreamPipe> Take() override { return std::move(tls_); }

 private:
  std::unique_ptr<SchannelStream> tls_;
};

}  // namespace

std::unique_ptr<TlsHandshake> StartTls(SOCKET s, const TlsRequest& request) {
  auto stream = std::make_unique<SchannelStream>(s, request);
  stream->AcquireCredentials();
  return std::make_unique<SchannelHandshake>(std::move(stream));
}

}  // namespace korvane::win32
