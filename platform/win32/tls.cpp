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
#include <vector>

#include "base/failure.h"
#include "platform/win32/win32_text.h"

namespace korvane::win32 {
namespace {

// SECURITY_FLAG_IGNORE_CERT_CN_INVALID of the SSL chain policy (declared with WinINet).
constexpr DWORD kIgnoreNameMismatch = 0x00001000;

constexpr DWORD kContextFlags = ISC_REQ_SEQUENCE_DETECT | ISC_REQ_REPLAY_DETECT |
                                ISC_REQ_CONFIDENTIALITY | ISC_REQ_ALLOCATE_MEMORY | ISC_REQ_STREAM;

// The chain check's verdicts in plain words; the system's own text where it has one.
std::string CertificateError(DWORD error) {
  switch (error) {
    case static_cast<DWORD>(CERT_E_UNTRUSTEDROOT):
    case static_cast<DWORD>(CERT_E_CHAINING):
      return "unknown issuer: the chain does not end in a trusted root";
    case static_cast<DWORD>(CERT_E_EXPIRED):
      return "the certificate has expired or is not yet valid";
    case static_cast<DWORD>(CERT_E_CN_NO_MATCH):
      return "name mismatch: the certificate is for another name";
    case static_cast<DWORD>(CERT_E_WRONG_USAGE):
      return "the certificate is not for a server";
    case static_cast<DWORD>(CRYPT_E_REVOKED):
      return "the certificate has been revoked";
    default: {
      char code[16];
      std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(error));
      const std::string text = ErrorText(error);
      return text.rfind("error ", 0) == 0 ? std::string("error ") + code : text + " (" + code + ")";
    }
  }
}

// The address bytes of a literal IPv4 or IPv6 host, or empty for a name.
std::string AddressBytes(const std::wstring& host) {
  in_addr v4{};
  if (InetPtonW(AF_INET, host.c_str(), &v4) == 1) {
    return std::string(reinterpret_cast<const char*>(&v4), sizeof v4);
  }
  in6_addr v6{};
  if (InetPtonW(AF_INET6, host.c_str(), &v6) == 1) {
    return std::string(reinterpret_cast<const char*>(&v6), sizeof v6);
  }
  return {};
}

// True when the certificate's subject alternative names hold this IP address.
bool NamesAddress(PCCERT_CONTEXT certificate, const std::string& address) {
  const PCERT_EXTENSION extension =
      CertFindExtension(szOID_SUBJECT_ALT_NAME2, certificate->pCertInfo->cExtension,
                        certificate->pCertInfo->rgExtension);
  if (extension == nullptr) return false;
  CERT_ALT_NAME_INFO* names = nullptr;
  DWORD size = 0;
  if (!CryptDecodeObjectEx(X509_ASN_ENCODING, X509_ALTERNATE_NAME, extension->Value.pbData,
                           extension->Value.cbData, CRYPT_DECODE_ALLOC_FLAG, nullptr, &names,
                           &size)) {
    return false;
  }
  bool found = false;
  for (DWORD i = 0; i < names->cAltEntry && !found; ++i) {
    const CERT_ALT_NAME_ENTRY& entry = names->rgAltEntry[i];
    found = entry.dwAltNameChoice == CERT_ALT_NAME_IP_ADDRESS &&
            entry.IPAddress.cbData == address.size() &&
            std::memcmp(entry.IPAddress.pbData, address.data(), address.size()) == 0;
  }
  LocalFree(names);
  return found;
}

class SchannelStream final : public StreamConnection {
 public:
  SchannelStream(SOCKET s, std::string host)
      : socket_(s), host_(std::move(host)), target_(WideFromUtf8(host_)) {}

  ~SchannelStream() override {
    if (haveContext_) DeleteSecurityContext(&context_);
    if (haveCredentials_) FreeCredentialsHandle(&credentials_);
    if (!finished_) shutdown(socket_, SD_SEND);
    closesocket(socket_);
  }

  void Handshake(const Deadline& deadline) {
    AcquireCredentials();
    const std::chrono::milliseconds limit = deadline.Left();
    SECURITY_STATUS status = Step(nullptr, deadline);
    while (status == SEC_I_CONTINUE_NEEDED || status == SEC_E_INCOMPLETE_MESSAGE) {
      if (status == SEC_E_INCOMPLETE_MESSAGE || received_.empty()) Receive(deadline, limit);
      status = Step(&received_, deadline);
    }
    if (status == SEC_I_INCOMPLETE_CREDENTIALS) {
      throw Fail("the server asks for a client certificate, and none is set up");
    }
    if (status != SEC_E_OK)
      throw Fail("TLS handshake failed: " + ErrorText(static_cast<DWORD>(status)));
    CheckCertificate();
    if (QueryContextAttributesW(&context_, SECPKG_ATTR_STREAM_SIZES, &sizes_) != SEC_E_OK) {
      throw Fail("TLS handshake failed: no stream sizes");
    }
  }

  void SendAndFinish(std::string_view bytes, std::chrono::milliseconds limit) override {
    const Deadline deadline(limit);
    // The frame's records and the close_notify go out in one send: a receiver that reads the
    // frame and closes then leaves only the close_notify unread.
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
      const SECURITY_STATUS status = EncryptMessage(&context_, 0, &description, 0);
      if (status != SEC_E_OK) {
        throw SendFailure("cannot encrypt: " + ErrorText(static_cast<DWORD>(status)));
      }
      out.append(record.data(), buffers[0].cbBuffer + buffers[1].cbBuffer + buffers[2].cbBuffer);
      bytes.remove_prefix(length);
    }
    out += CloseNotify();
    ExpectOpen();
    std::size_t written = 0;
    while (written < out.size()) {
      const int n = send(socket_, out.data() + written, static_cast<int>(out.size() - written), 0);
      if (n != SOCKET_ERROR) {
        written += static_cast<std::size_t>(n);
        continue;
      }
      const int error = WSAGetLastError();
      if (error != WSAEWOULDBLOCK) {
        if (written == 0) throw SendFailure(SocketErrorText(error));
        throw NotConfirmed(host_, "reset the connection: " + SocketErrorText(error));
      }
      if (!WaitFor(socket_, Ready::kWrite, deadline)) {
        throw NotConfirmed(host_, "is not reading: " + TimedOut(limit));
      }
    }
    finished_ = true;
    ConfirmTaken(host_, AwaitEnding(socket_, deadline, false), true, limit);
  }

 private:
  void AcquireCredentials() {
    SCHANNEL_CRED credentials{};
    credentials.dwVersion = SCHANNEL_CRED_VERSION;
    // The certificate is checked here, against the store, once the handshake is done.
    credentials.dwFlags =
        SCH_CRED_MANUAL_CRED_VALIDATION | SCH_CRED_NO_DEFAULT_CREDS | SCH_USE_STRONG_CRYPTO;
    for (const DWORD protocols :
         {DWORD{SP_PROT_TLS1_2_CLIENT | SP_PROT_TLS1_3_CLIENT}, DWORD{SP_PROT_TLS1_2_CLIENT}}) {
      credentials.grbitEnabledProtocols = protocols;
      const SECURITY_STATUS status = AcquireCredentialsHandleW(
          nullptr, const_cast<wchar_t*>(UNISP_NAME_W), SECPKG_CRED_OUTBOUND, nullptr, &credentials,
          nullptr, nullptr, &credentials_, nullptr);
      if (status == SEC_E_OK) {
        haveCredentials_ = true;
        return;
      }
      if (protocols == SP_PROT_TLS1_2_CLIENT) {
        throw Fail("cannot set up TLS: " + ErrorText(static_cast<DWORD>(status)));
      }
    }
  }

  // One call of the handshake with what has been received; sends what it produces and keeps
  // what it did not use.
  SECURITY_STATUS Step(std::string* input, const Deadline& deadline) {
    SecBuffer out[1] = {{0, SECBUFFER_TOKEN, nullptr}};
    SecBufferDesc outDescription{SECBUFFER_VERSION, 1, out};
    SecBuffer in[2] = {{0, SECBUFFER_TOKEN, nullptr}, {0, SECBUFFER_EMPTY, nullptr}};
    SecBufferDesc inDescription{SECBUFFER_VERSION, 2, in};
    if (input != nullptr) {
      in[0].cbBuffer = static_cast<unsigned long>(input->size());
      in[0].pvBuffer = input->data();
    }
    unsigned long attributes = 0;
    const SECURITY_STATUS status = InitializeSecurityContextW(
        &credentials_, haveContext_ ? &context_ : nullptr, target_.data(), kContextFlags, 0, 0,
        input ? &inDescription : nullptr, 0, haveContext_ ? nullptr : &context_, &outDescription,
        &attributes, nullptr);
    if (!haveContext_ && (status == SEC_I_CONTINUE_NEEDED || status == SEC_E_OK)) {
      haveContext_ = true;
    }
    if (out[0].pvBuffer != nullptr) {
      const std::string token(static_cast<const char*>(out[0].pvBuffer), out[0].cbBuffer);
      FreeContextBuffer(out[0].pvBuffer);
      if (!token.empty()) SendAll(token.data(), token.size(), deadline, deadline.Left());
    }
    if (input != nullptr && status != SEC_E_INCOMPLETE_MESSAGE) {
      if (in[1].BufferType == SECBUFFER_EXTRA && in[1].cbBuffer > 0) {
        input->erase(0, input->size() - in[1].cbBuffer);
      } else {
        input->clear();
      }
    }
    return status;
  }

  void Receive(const Deadline& deadline, std::chrono::milliseconds limit) {
    if (!WaitFor(socket_, Ready::kRead, deadline)) throw Fail("TLS handshake " + TimedOut(limit));
    char buffer[16384];
    const int n = recv(socket_, buffer, sizeof buffer, 0);
    if (n == 0) throw Fail("TLS handshake failed: the server closed the connection");
    if (n == SOCKET_ERROR) {
      const int error = WSAGetLastError();
      if (error == WSAEWOULDBLOCK) return;
      throw Fail("TLS handshake failed: " + SocketErrorText(error));
    }
    received_.append(buffer, static_cast<std::size_t>(n));
  }

  void CheckCertificate() {
    PCCERT_CONTEXT certificate = nullptr;
    if (QueryContextAttributesW(&context_, SECPKG_ATTR_REMOTE_CERT_CONTEXT, &certificate) !=
            SEC_E_OK ||
        certificate == nullptr) {
      throw Fail("the server sent no certificate");
    }
    char serverAuth[] = szOID_PKIX_KP_SERVER_AUTH;
    LPSTR usages[] = {serverAuth};
    CERT_CHAIN_PARA chainPara{};
    chainPara.cbSize = sizeof chainPara;
    chainPara.RequestedUsage.dwType = USAGE_MATCH_TYPE_OR;
    chainPara.RequestedUsage.Usage.cUsageIdentifier = 1;
    chainPara.RequestedUsage.Usage.rgpszUsageIdentifier = usages;
    PCCERT_CHAIN_CONTEXT chain = nullptr;
    const BOOL built = CertGetCertificateChain(
        nullptr, certificate, nullptr, certificate->hCertStore, &chainPara, 0, nullptr, &chain);
    if (!built) {
      const DWORD error = GetLastError();
      CertFreeCertificateContext(certificate);
      throw Fail("cannot check the server's certificate: " + ErrorText(error));
    }

    // An address is matched against the certificate's IP address entries here, since not
    // every implementation of the policy below does; a name is matched by the policy.
    const std::string address = AddressBytes(target_);
    const bool addressNamed = !address.empty() && NamesAddress(certificate, address);
    CertFreeCertificateContext(certificate);

    HTTPSPolicyCallbackData extra{};
    extra.cbStruct = sizeof extra;
    extra.dwAuthType = AUTHTYPE_SERVER;
    extra.pwszServerName = target_.data();
    if (!address.empty()) extra.fdwChecks = kIgnoreNameMismatch;
    CERT_CHAIN_POLICY_PARA policy{};
    policy.cbSize = sizeof policy;
    policy.pvExtraPolicyPara = &extra;
    CERT_CHAIN_POLICY_STATUS result{};
    result.cbSize = sizeof result;
    const BOOL checked =
        CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_SSL, chain, &policy, &result);
    CertFreeCertificateChain(chain);
    if (!checked) throw Fail("cannot check the server's certificate");
    if (result.dwError == 0 && !address.empty() && !addressNamed) {
      result.dwError = static_cast<DWORD>(CERT_E_CN_NO_MATCH);
    }
    if (result.dwError != 0) {
      throw Fail("the server's certificate failed the check: " + CertificateError(result.dwError));
    }
  }

  // A receiver that has already closed or failed would lose the frame without a word. What
  // it may have sent since the handshake (session tickets) is left where it is.
  void ExpectOpen() {
    if (!WaitFor(socket_, Ready::kRead, Deadline(std::chrono::milliseconds(0)))) return;
    char byte;
    const int n = recv(socket_, &byte, 1, MSG_PEEK);
    if (n == 0) throw SendFailure("the receiver closed the connection");
    if (n == SOCKET_ERROR) {
      const int error = WSAGetLastError();
      if (error != WSAEWOULDBLOCK) throw SendFailure(SocketErrorText(error));
    }
  }

  // The close_notify alert, ready to send; empty when the context gives none.
  std::string CloseNotify() {
    DWORD type = SCHANNEL_SHUTDOWN;
    SecBuffer control[1] = {{sizeof type, SECBUFFER_TOKEN, &type}};
    SecBufferDesc controlDescription{SECBUFFER_VERSION, 1, control};
    if (ApplyControlToken(&context_, &controlDescription) != SEC_E_OK) return {};
    SecBuffer out[1] = {{0, SECBUFFER_TOKEN, nullptr}};
    SecBufferDesc outDescription{SECBUFFER_VERSION, 1, out};
    unsigned long attributes = 0;
    InitializeSecurityContextW(&credentials_, &context_, target_.data(), kContextFlags, 0, 0,
                               nullptr, 0, nullptr, &outDescription, &attributes, nullptr);
    if (out[0].pvBuffer == nullptr) return {};
    std::string token(static_cast<const char*>(out[0].pvBuffer), out[0].cbBuffer);
    FreeContextBuffer(out[0].pvBuffer);
    return token;
  }

  void SendAll(const char* data, std::size_t size, const Deadline& deadline,
               std::chrono::milliseconds limit) {
    while (size > 0) {
      const int n = send(socket_, data, static_cast<int>(size), 0);
      if (n != SOCKET_ERROR) {
        data += n;
        size -= static_cast<std::size_t>(n);
        continue;
      }
      const int error = WSAGetLastError();
      if (error != WSAEWOULDBLOCK) throw SendFailure(SocketErrorText(error));
      if (!WaitFor(socket_, Ready::kWrite, deadline)) {
        throw SendFailure(TimedOut(limit) + ": the receiver is not reading");
      }
    }
  }

  Failure Fail(const std::string& why) const { return CannotConnect(host_, why); }
  Failure SendFailure(const std::string& why) const { return CannotSend(host_, why); }

  SOCKET socket_;
  std::string host_;
  std::wstring target_;
  CredHandle credentials_{};
  CtxtHandle context_{};
  bool haveCredentials_ = false;
  bool haveContext_ = false;
  bool finished_ = false;
  SecPkgContext_StreamSizes sizes_{};
  std::string received_;
};

}  // namespace

std::unique_ptr<StreamConnection> StartTls(SOCKET s, const std::string& host,
                                           const Deadline& deadline) {
  auto stream = std::make_unique<SchannelStream>(s, host);
  stream->Handshake(deadline);
  return stream;
}

}  // namespace korvane::win32
