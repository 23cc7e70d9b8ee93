#include "platform/posix/tls.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/plain_stream.h"
#include "platform/posix/openssl_library.h"
#include "platform/posix/retry.h"
#include "platform/posix/trust_store.h"

namespace korvane::posix {
namespace {

using Step = ConnectFailure::Step;

// The reason OpenSSL gives for its last failure, or `otherwise`.
std::string OpenSslReason(const OpenSslLibrary& api, const char* otherwise) {
  const unsigned long error = api.ERR_get_error();
  api.ERR_clear_error();
  if (error == 0) return otherwise;
  const char* reason = OpenSslReasonText(api, error);
  return reason ? reason : otherwise;
}

// OpenSSL asks for a client certificate when the receiver requests one; korvane has none, and
// notes that it was asked, which tells why a receiver that requires one ends the handshake.
int NoClientCertificate(SSL* ssl, X509**, EVP_PKEY**) {
  *static_cast<bool*>(OpenSsl().SSL_get_ex_data(ssl, 0)) = true;
  return 0;
}

class TlsStream final : public StreamPipe {
 public:
  TlsStream(const OpenSslLibrary& api, int fd, TlsRequest request)
      : api_(api), fd_(fd), request_(std::move(request)) {}

  ~TlsStream() override {
    if (ssl_ != nullptr) {
      if (!finished_ && handshaken_) api_.SSL_shutdown(ssl_);  // close_notify, best effort
      api_.SSL_free(ssl_);
    }
    if (ctx_ != nullptr) api_.SSL_CTX_free(ctx_);
    ::close(fd_);
  }

  // The context and the session with what they check; the handshake has not begun.
  void Prepare() {
    ctx_ = api_.SSL_CTX_new(api_.TLS_client_method());
    if (ctx_ == nullptr) {
      throw ConnectFailure(Step::kTlsSetup, OpenSslReason(api_, "out of memory"));
    }
    // The request's floor at the least: the system's policy (MinProtocol in its
    // configuration) may ask for more, never for less.
    const long floor = api_.SSL_CTX_ctrl(ctx_, SSL_CTRL_GET_MIN_PROTO_VERSION, 0, nullptr);
    if (floor == 0 || floor < request_.floor) {
      api_.SSL_CTX_ctrl(ctx_, SSL_CTRL_SET_MIN_PROTO_VERSION, request_.floor, nullptr);
    }
    // The system's trust store, where SSL_CERT_FILE and SSL_CERT_DIR can point elsewhere.
    TrustDefaultPaths(api_, ctx_);
    api_.SSL_CTX_set_verify(ctx_, SSL_VERIFY_PEER, nullptr);
    api_.SSL_CTX_set_options(ctx_, SSL_OP_IGNORE_UNEXPECTED_EOF);
    api_.SSL_CTX_set_client_cert_cb(ctx_, NoClientCertificate);
    ssl_ = api_.SSL_new(ctx_);
    if (ssl_ == nullptr || api_.SSL_set_fd(ssl_, fd_) != 1 ||
        api_.SSL_set_ex_data(ssl_, 0, &certificateAsked_) != 1) {
      throw ConnectFailure(Step::kTlsSetup, OpenSslReason(api_, "out of memory"));
    }
    // An address is matched against the certificate's IP addresses; a name against its DNS
    // names alone, never its subject's common name.
    if (request_.address) {
      api_.X509_VERIFY_PARAM_set1_ip_asc(api_.SSL_get0_param(ssl_), request_.verify.c_str());
    } else {
      api_.SSL_set_hostflags(
          ssl_, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS | X509_CHECK_FLAG_NEVER_CHECK_SUBJECT);
      api_.SSL_set1_host(ssl_, request_.verify.c_str());
    }
    if (!request_.serverName.empty()) {
      api_.SSL_ctrl(ssl_, SSL_CTRL_SET_TLSEXT_HOSTNAME, TLSEXT_NAMETYPE_host_name,
                    const_cast<char*>(request_.serverName.c_str()));
    }
    // A revocation status that the receiver staples to its certificate costs no fetch.
    if (request_.stapledStatus) {
      api_.SSL_ctrl(ssl_, SSL_CTRL_SET_TLSEXT_STATUS_REQ_TYPE, TLSEXT_STATUSTYPE_ocsp, nullptr);
    }
  }

  // Goes on with the handshake as far as it can without waiting: 0 once it is done, else
  // the poll events it waits for.
  short Handshake() {
    if (handshaken_) return 0;
    api_.ERR_clear_error();
    const int result = api_.SSL_connect(ssl_);
    if (result != 1) {
      const int sslError = api_.SSL_get_error(ssl_, result);
      if (sslError == SSL_ERROR_WANT_READ) return POLLIN;
      if (sslError == SSL_ERROR_WANT_WRITE) return POLLOUT;
      const long verify = api_.SSL_get_verify_result(ssl_);
      if (verify != X509_V_OK) {
        throw ConnectFailure(Step::kCertificate, api_.X509_verify_cert_error_string(verify));
      }
      // Past the certificate request only the receiver's verdict on our having none is left.
      if (certificateAsked_) {
        api_.ERR_clear_error();
        throw ConnectFailure(Step::kClientCertificate,
                             "");
      }
      throw ConnectFailure(Step::kHandshake,
                           OpenSslReason(api_, "the server closed the connection"));
    }
    handshaken_ = true;
    // The server's session tickets go out in more than one segment; a receiver that holds
    // the later ones until the first is acknowledged (Nagle) would also hold an early
    // close_notify behind them, past the moment the frame goes out.
    AcknowledgeAtOnce(fd_);
    if (StapledStatusIsRevoked()) {
      throw ConnectFailure(
          Step::kCertificate,
          std::string(api_.X509_verify_cert_error_string(X509_V_ERR_CERT_REVOKED)) +
              " (its stapled OCSP response)");
    }
    return 0;
  }

  int Socket() const { return fd_; }

  Io Write(std::string_view bytes, std::size_t& count, std::string& why) override {
    // The frame's last record and the close_notify go out together: a receiver that reads the
    // frame and closes then leaves only the close_notify unread, and no receiver can close
    // between the two. End lets them go.
    if (!corked_) Cork(fd_, corked_ = true);
    count = 0;
    api_.ERR_clear_error();
    errno = 0;
    const int n = api_.SSL_write(ssl_, bytes.data(), static_cast<int>(bytes.size()));
    const int systemError = errno;
    if (n > 0) {
      count = static_cast<std::size_t>(n);
      return Io::kDone;
    }
    if (WantsMore(api_.SSL_get_error(ssl_, n))) return Io::kWait;
    Cork(fd_, corked_ = false);
    why = FailureReason(systemError);
    return Io::kFailed;
  }

  Received Read(std::string& into, std::string& why) override {
    waitingFor_ = Wanted::What::kReadable;
    return ReadOnce(into, why);
  }

  Io End(std::string& why) override {
    finished_ = true;
    // The close_notify, as far as the system takes it; then the end of the TCP stream.
    api_.ERR_clear_error();
    errno = 0;
    const int result = api_.SSL_shutdown(ssl_);
    const int systemError = errno;
    if (result < 0 && WantsMore(api_.SSL_get_error(ssl_, result))) return Io::kWait;
    Cork(fd_, corked_ = false);
    if (result < 0) {
      why = FailureReason(systemError);
      return Io::kFailed;
    }
    if (::shutdown(fd_, SHUT_WR) == 0) return Io::kDone;
    why = std::strerror(errno);
    return Io::kFailed;
  }

  Wanted WaitingFor() const override { return {waitingFor_, fd_}; }

  std::optional<std::size_t> Unacknowledged() override { return posix::Unacknowledged(fd_); }

  std::string PendingFailure() override {
    const int pending = PendingError(fd_);
    return pending == 0 ? std::string() : std::string(std::strerror(pending));
  }

 private:
  // True when the receiver stapled an OCSP response that is signed for the verified chain,
  // current, and says the certificate is revoked. No response, or one that cannot be
  // verified or is out of date, tells nothing: the certificate is then not checked for
  // revocation, as without stapling.
  bool StapledStatusIsRevoked() {
    const unsigned char* der = nullptr;
    const long length = api_.SSL_ctrl(ssl_, SSL_CTRL_GET_TLSEXT_STATUS_REQ_OCSP_RESP, 0, &der);
    if (length <= 0 || der == nullptr) return false;
    STACK_OF(X509)* chain = api_.SSL_get0_verified_chain(ssl_);
    const auto* stack = reinterpret_cast<const OPENSSL_STACK*>(chain);
    if (chain == nullptr || api_.OPENSSL_sk_num(stack) < 2) return false;
    auto* leaf = static_cast<X509*>(api_.OPENSSL_sk_value(stack, 0));
    auto* issuer = static_cast<X509*>(api_.OPENSSL_sk_value(stack, 1));
    OCSP_RESPONSE* response = api_.d2i_OCSP_RESPONSE(nullptr, &der, length);
    OCSP_BASICRESP* basic = response != nullptr && api_.OCSP_response_status(response) ==
                                                       OCSP_RESPONSE_STATUS_SUCCESSFUL
                                ? api_.OCSP_response_get1_basic(response)
                                : nullptr;
    OCSP_CERTID* id = basic != nullptr ? api_.OCSP_cert_to_id(nullptr, leaf, issuer) : nullptr;
    int status = -1;
    int reason = 0;
    ASN1_GENERALIZEDTIME* revokedAt = nullptr;
    ASN1_GENERALIZEDTIME* thisUpdate = nullptr;
    ASN1_GENERALIZEDTIME* nextUpdate = nullptr;
    const bool revoked =
        id != nullptr &&
        api_.OCSP_basic_verify(basic, chain, api_.SSL_CTX_get_cert_store(ctx_), 0) == 1 &&
        api_.OCSP_resp_find_status(basic, id, &status, &reason, &revokedAt, &thisUpdate,
                                   &nextUpdate) == 1 &&
        api_.OCSP_check_validity(thisUpdate, nextUpdate, 300, -1) == 1 &&
        status == V_OCSP_CERTSTATUS_REVOKED;
    if (id != nullptr) api_.OCSP_CERTID_free(id);
    if (basic != nullptr) api_.OCSP_BASICRESP_free(basic);
    if (response != nullptr) api_.OCSP_RESPONSE_free(response);
    api_.ERR_clear_error();
    return revoked;
  }

  // One read of what the receiver sent, without waiting; kNothing when there is nothing yet.
  // Session tickets that follow a handshake are read past.
  Received ReadOnce(std::string& into, std::string& why) {
    char buffer[4096];
    // Past the close_notify only the end of the connection, or its reset, is left to see.
    if (closeNotified_) {
      const auto n =
          RetryInterrupted([&] { return ::recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT); });
      if (n.value == 0) return Received::kEnd;
      if (n.value > 0 || n.error == EAGAIN || n.error == EWOULDBLOCK) return Received::kNothing;
      why = std::strerror(n.error);
      return Received::kReset;
    }
    api_.ERR_clear_error();
    errno = 0;
    const int n = api_.SSL_read(ssl_, buffer, sizeof buffer);
    const int systemError = errno;
    if (n > 0) {
      into.append(buffer, static_cast<std::size_t>(n));
      return Received::kData;
    }
    switch (api_.SSL_get_error(ssl_, n)) {
      case SSL_ERROR_WANT_READ:
      case SSL_ERROR_WANT_WRITE:
        return Received::kNothing;
      case SSL_ERROR_ZERO_RETURN:
        closeNotified_ = true;
        return Received::kCloseNotify;
      case SSL_ERROR_SYSCALL:
        if (systemError == 0) return Received::kEnd;  // closed without close_notify
        why = std::strerror(systemError);
        return Received::kReset;
      default:
        if (RefusedForNoCertificate()) return Received::kCertificateRequired;
        why = OpenSslReason(api_, "an unreadable record");
        return Received::kUnreadable;
    }
  }

  // True when the receiver's alert is its verdict on the client certificate it asked for.
  // Over TLS 1.3 the handshake is done on our side before the receiver has seen that none
  // came: the verdict arrives with the first read.
  bool RefusedForNoCertificate() {
    if (!certificateAsked_) return false;
    const int reason = ERR_GET_REASON(api_.ERR_peek_error());
    if (reason != SSL_R_TLSV13_ALERT_CERTIFICATE_REQUIRED &&
        reason != SSL_R_SSLV3_ALERT_HANDSHAKE_FAILURE &&
        reason != SSL_R_SSLV3_ALERT_BAD_CERTIFICATE) {
      return false;
    }
    api_.ERR_clear_error();
    return true;
  }

  // The reason for a failed write or close_notify.
  std::string FailureReason(int systemError) {
    return OpenSslReason(
        api_, systemError != 0 ? std::strerror(systemError) : "the connection was closed");
  }

  // True when OpenSSL waits to read or to write, which it notes for WaitingFor.
  bool WantsMore(int sslError) {
    if (sslError == SSL_ERROR_WANT_READ) waitingFor_ = Wanted::What::kReadable;
    if (sslError == SSL_ERROR_WANT_WRITE) waitingFor_ = Wanted::What::kWritable;
    return sslError == SSL_ERROR_WANT_READ || sslError == SSL_ERROR_WANT_WRITE;
  }

  const OpenSslLibrary& api_;
  int fd_;
  TlsRequest request_;
  SSL_CTX* ctx_ = nullptr;
  SSL* ssl_ = nullptr;
  bool handshaken_ = false;
  bool finished_ = false;
  bool closeNotified_ = false;
  bool certificateAsked_ = false;
  bool corked_ = false;
  Wanted::What waitingFor_ = Wanted::What::kReadable;
};

// The session on its way, handed over once the handshake is done.
class TlsStreamHandshake final : public TlsHandshake {
 public:
  explicit TlsStreamHandshake(std::unique_ptr<TlsStream> tls) : tls_(std::move(tls)) {}

  bool Advance() override {
    waitingFor_ = tls_->Handshake();
    return waitingFor_ == 0;
  }
  Wanted WaitingFor() const override {
    return {waitingFor_ == POLLOUT ? Wanted::What::kWritable : Wanted::What::kReadable,
            tls_->Socket()};
  }
  std::unique_ptr<StreamPipe> Take() override { return std::move(tls_); }

 private:
  std::unique_ptr<TlsStream> tls_;
  short waitingFor_ = POLLIN;
};

}  // namespace

std::unique_ptr<TlsHandshake> StartTls(int fd, const TlsRequest& request) {
  const OpenSslLibrary* api = nullptr;
  try {
    api = &OpenSsl();
  } catch (...) {
    ::close(fd);
    throw;
  }
  auto stream = std::make_unique<TlsStream>(*api, fd, request);
  stream->Prepare();
  return std::make_unique<TlsStreamHandshake>(std::move(stream));
}

}  // namespace korvane::posix
