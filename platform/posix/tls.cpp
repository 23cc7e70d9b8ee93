#include "platform/posix/tls.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/failure.h"
#include "platform/posix/openssl_library.h"

namespace korvane::posix {
namespace {

bool IsAddress(const std::string& host) {
  unsigned char buffer[sizeof(in6_addr)];
  return inet_pton(AF_INET, host.c_str(), buffer) == 1 ||
         inet_pton(AF_INET6, host.c_str(), buffer) == 1;
}

// The reason OpenSSL gives for its last failure, or `otherwise`.
std::string OpenSslReason(const OpenSslLibrary& api, const char* otherwise) {
  const unsigned long error = api.ERR_get_error();
  api.ERR_clear_error();
  if (error == 0) return otherwise;
  const char* reason = api.ERR_reason_error_string(error);
  return reason ? reason : otherwise;
}

class TlsStream final : public StreamConnection {
 public:
  TlsStream(const OpenSslLibrary& api, int fd, std::string host)
      : api_(api), fd_(fd), host_(std::move(host)) {}

  ~TlsStream() override {
    if (ssl_ != nullptr) {
      if (!finished_ && handshaken_) api_.SSL_shutdown(ssl_);  // close_notify, best effort
      api_.SSL_free(ssl_);
    }
    if (ctx_ != nullptr) api_.SSL_CTX_free(ctx_);
    ::close(fd_);
  }

  void Handshake(const Deadline& deadline) {
    ctx_ = api_.SSL_CTX_new(api_.TLS_client_method());
    if (ctx_ == nullptr) throw Fail("cannot set up TLS: " + OpenSslReason(api_, "out of memory"));
    api_.SSL_CTX_ctrl(ctx_, SSL_CTRL_SET_MIN_PROTO_VERSION, TLS1_2_VERSION, nullptr);
    // The system's trust store, where SSL_CERT_FILE and SSL_CERT_DIR can point elsewhere.
    api_.SSL_CTX_set_default_verify_paths(ctx_);
    api_.SSL_CTX_set_verify(ctx_, SSL_VERIFY_PEER, nullptr);
    api_.SSL_CTX_set_options(ctx_, SSL_OP_IGNORE_UNEXPECTED_EOF);
    ssl_ = api_.SSL_new(ctx_);
    if (ssl_ == nullptr || api_.SSL_set_fd(ssl_, fd_) != 1) {
      throw Fail("cannot set up TLS: " + OpenSslReason(api_, "out of memory"));
    }
    if (IsAddress(host_)) {
      api_.X509_VERIFY_PARAM_set1_ip_asc(api_.SSL_get0_param(ssl_), host_.c_str());
    } else {
      api_.SSL_ctrl(ssl_, SSL_CTRL_SET_TLSEXT_HOSTNAME, TLSEXT_NAMETYPE_host_name,
                    const_cast<char*>(host_.c_str()));
      api_.SSL_set_hostflags(ssl_, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
      api_.SSL_set1_host(ssl_, host_.c_str());
    }
    const std::chrono::milliseconds limit = deadline.Left();
    for (;;) {
      api_.ERR_clear_error();
      const int result = api_.SSL_connect(ssl_);
      if (result == 1) break;
      if (!Wait(api_.SSL_get_error(ssl_, result), deadline)) {
        const long verify = api_.SSL_get_verify_result(ssl_);
        if (verify != X509_V_OK) {
          throw Fail("the server's certificate failed the check: " +
                     std::string(api_.X509_verify_cert_error_string(verify)));
        }
        if (deadline.Left().count() == 0) throw Fail("TLS handshake " + TimedOut(limit));
        throw Fail("TLS handshake failed: " +
                   OpenSslReason(api_, "the server closed the connection"));
      }
    }
    handshaken_ = true;
  }

  void SendAndFinish(std::string_view bytes, std::chrono::milliseconds limit) override {
    const Deadline deadline(limit);
    while (!bytes.empty()) {
      api_.ERR_clear_error();
      const int n = api_.SSL_write(ssl_, bytes.data(), static_cast<int>(bytes.size()));
      if (n > 0) {
        bytes.remove_prefix(static_cast<std::size_t>(n));
        continue;
      }
      if (!Wait(api_.SSL_get_error(ssl_, n), deadline)) {
        if (deadline.Left().count() == 0) {
          throw SendFailure(TimedOut(limit) + ": the receiver is not reading");
        }
        throw SendFailure(OpenSslReason(api_, "the connection was closed"));
      }
    }
    // close_notify, then the end of the TCP stream; the receiver closes once it has read all.
    finished_ = true;
    api_.SSL_shutdown(ssl_);
    ::shutdown(fd_, SHUT_WR);
    for (;;) {
      char buffer[256];
      api_.ERR_clear_error();
      errno = 0;
      const int n = api_.SSL_read(ssl_, buffer, sizeof buffer);
      const int systemError = errno;
      if (n > 0) throw SendFailure("the receiver answered with data after the message");
      const int error = api_.SSL_get_error(ssl_, n);
      if (error == SSL_ERROR_ZERO_RETURN) return;
      if (error == SSL_ERROR_SYSCALL && systemError == 0) return;  // closed without close_notify
      if (!Wait(error, deadline)) {
        if (deadline.Left().count() == 0) {
          throw SendFailure(TimedOut(limit) + " waiting for the receiver to take the message");
        }
        throw SendFailure(
            OpenSslReason(api_, systemError != 0 ? std::strerror(systemError) : "connection lost"));
      }
    }
  }

 private:
  // Waits as OpenSSL asks; false when it asks for nothing that waiting helps, or time is up.
  bool Wait(int sslError, const Deadline& deadline) {
    if (sslError == SSL_ERROR_WANT_READ) return WaitFor(fd_, POLLIN, deadline);
    if (sslError == SSL_ERROR_WANT_WRITE) return WaitFor(fd_, POLLOUT, deadline);
    return false;
  }

  Failure Fail(const std::string& why) const { return CannotConnect(host_, why); }
  Failure SendFailure(const std::string& why) const { return CannotSend(host_, why); }

  const OpenSslLibrary& api_;
  int fd_;
  std::string host_;
  SSL_CTX* ctx_ = nullptr;
  SSL* ssl_ = nullptr;
  bool handshaken_ = false;
  bool finished_ = false;
};

}  // namespace

std::unique_ptr<StreamConnection> StartTls(int fd, const std::string& host,
                                           const Deadline& deadline) {
  const OpenSslLibrary* api = nullptr;
  try {
    api = &OpenSsl();
  } catch (...) {
    ::close(fd);
    throw;
  }
  auto stream = std::make_unique<TlsStream>(*api, fd, host);
  stream->Handshake(deadline);
  return stream;
}

}  // namespace korvane::posix
