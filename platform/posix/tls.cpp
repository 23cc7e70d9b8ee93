#include "platform/posix/tls.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <vector>

#include "base/failure.h"
#include "platform/posix/openssl_library.h"
#include "platform/posix/retry.h"

namespace korvane::posix {
namespace {

// The reason OpenSSL gives for its last failure, or `otherwise`.
std::string OpenSslReason(const OpenSslLibrary& api, const char* otherwise) {
  const unsigned long error = api.ERR_get_error();
  api.ERR_clear_error();
  if (error == 0) return otherwise;
  const char* reason = api.ERR_reason_error_string(error);
  return reason ? reason : otherwise;
}

// The bundle file of the default paths, indexed by subject at the first issuer that the hashed
// folder does not hold: a certificate is decoded and added to the store only when a chain asks
// for its subject. A bundle that holds anything but plain certificates is read whole, as
// OpenSSL reads it.
struct LazyBundle {
  struct Entry {
    std::string_view base64;  // the certificate, inside `text`
    std::string subject;      // the DER of its subject name
    bool added = false;
  };
  std::string path;
  std::string text;
  bool indexed = false;
  bool readWhole = false;
  std::vector<Entry> entries;
};

// What each character stands for in base64: its value, kSkip for padding and blanks, kBad for
// anything else.
constexpr unsigned char kSkip = 64;
constexpr unsigned char kBad = 65;
constexpr std::array<unsigned char, 256> kBase64Values = [] {
  std::array<unsigned char, 256> values{};
  values.fill(kBad);
  constexpr std::string_view kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (std::size_t i = 0; i < kAlphabet.size(); ++i) {
    values[static_cast<unsigned char>(kAlphabet[i])] = static_cast<unsigned char>(i);
  }
  for (const char c : {'=', '\n', '\r', ' ', '\t'}) values[static_cast<unsigned char>(c)] = kSkip;
  return values;
}();

// Decodes base64, skipping line breaks, until at least `limit` octets are out; empty when the
// text is not base64.
std::string FromBase64(std::string_view text, std::size_t limit = std::string::npos) {
  // Room for every octet the text can hold, or for the limit and the last group past it.
  const std::size_t room = text.size() / 4 * 3 + 3;
  std::string bytes(limit < room ? limit + 3 : room, '\0');
  std::size_t out = 0;
  std::uint32_t bits = 0;
  int count = 0;
  for (const char c : text) {
    const unsigned char value = kBase64Values[static_cast<unsigned char>(c)];
    if (value == kSkip) continue;
    if (value == kBad) return {};
    bits = (bits << 6) | value;
    if (++count == 4) {
      bytes[out] = static_cast<char>(bits >> 16);
      bytes[out + 1] = static_cast<char>(bits >> 8);
      bytes[out + 2] = static_cast<char>(bits);
      out += 3;
      bits = 0;
      count = 0;
      if (out >= limit) break;
    }
  }
  if (count == 3) {
    bytes[out++] = static_cast<char>(bits >> 10);
    bytes[out++] = static_cast<char>(bits >> 2);
  } else if (count == 2) {
    bytes[out++] = static_cast<char>(bits >> 4);
  }
  bytes.resize(out);
  return bytes;
}

// One DER element at the front of `der`: its whole encoding and its contents; false when
// malformed.
bool TakeElement(std::string_view& der, std::string_view& whole, std::string_view& contents) {
  if (der.size() < 2) return false;
  std::size_t header = 2;
  std::size_t length = static_cast<unsigned char>(der[1]);
  if (length & 0x80) {
    const std::size_t octets = length & 0x7F;
    if (octets == 0 || octets > 4 || der.size() < 2 + octets) return false;
    length = 0;
    for (std::size_t i = 0; i < octets; ++i) {
      length = (length << 8) | static_cast<unsigned char>(der[2 + i]);
    }
    header += octets;
  }
  if (der.size() - header < length) return false;
  whole = der.substr(0, header + length);
  contents = der.substr(header, length);
  der.remove_prefix(header + length);
  return true;
}

// Steps into the DER element at the front of `der`: `der` becomes its contents, as far as they
// are there; false when its header is malformed.
bool EnterElement(std::string_view& der) {
  if (der.size() < 2) return false;
  const std::size_t first = static_cast<unsigned char>(der[1]);
  const std::size_t octets = first & 0x80 ? first & 0x7F : 0;
  if ((first & 0x80) && (octets == 0 || octets > 4 || der.size() < 2 + octets)) return false;
  der.remove_prefix(2 + octets);
  return true;
}

// The DER of a certificate's subject name; empty when the certificate is malformed or, read
// from its beginning only, ends before its subject does.
std::string SubjectOf(std::string_view certificate) {
  std::string_view whole, contents;
  std::string_view tbs = certificate;
  if (!EnterElement(tbs) || !EnterElement(tbs)) return {};  // the certificate, then its body
  if (!tbs.empty() && static_cast<unsigned char>(tbs[0]) == 0xA0) {  // [0] version
    if (!TakeElement(tbs, whole, contents)) return {};
  }
  // serial number, signature algorithm, issuer, validity, then the subject
  for (int skip = 0; skip < 4; ++skip) {
    if (!TakeElement(tbs, whole, contents)) return {};
  }
  if (!TakeElement(tbs, whole, contents)) return {};
  return std::string(whole);
}

// The file's bytes; false when it cannot be read, which leaves the bundle empty, as OpenSSL
// reads a missing file.
bool ReadWholeFile(const std::string& path, std::string& bytes) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat status {};
  bool ok = ::fstat(fd, &status) == 0;
  bytes.resize(ok ? static_cast<std::size_t>(status.st_size) : 0);
  std::size_t done = 0;
  while (ok && done < bytes.size()) {
    const auto n = RetryInterrupted([&] { return ::read(fd, &bytes[done], bytes.size() - done); });
    ok = n.value > 0;
    if (ok) done += static_cast<std::size_t>(n.value);
  }
  ::close(fd);
  bytes.resize(done);
  return ok;
}

void IndexBundle(LazyBundle& bundle) {
  bundle.indexed = true;
  if (!ReadWholeFile(bundle.path, bundle.text)) return;
  const std::string_view text = bundle.text;
  constexpr std::string_view kBegin = "-----BEGIN ";
  constexpr std::string_view kCertificate = "-----BEGIN CERTIFICATE-----";
  constexpr std::string_view kEnd = "-----END CERTIFICATE-----";
  // A subject stands within the first few hundred octets of a certificate as a rule: only
  // those are decoded, and the whole certificate when its subject is asked for.
  constexpr std::size_t kSubjectWithin = 512;
  for (std::size_t at = text.find(kBegin); at != std::string::npos; at = text.find(kBegin, at)) {
    if (text.compare(at, kCertificate.size(), kCertificate) != 0) {
      bundle.readWhole = true;  // trusted certificates, revocation lists: OpenSSL's own reading
      return;
    }
    const std::size_t start = at + kCertificate.size();
    const std::size_t end = text.find(kEnd, start);
    if (end == std::string::npos) break;
    LazyBundle::Entry entry;
    entry.base64 = text.substr(start, end - start);
    entry.subject = SubjectOf(FromBase64(entry.base64, kSubjectWithin));
    if (entry.subject.empty()) entry.subject = SubjectOf(FromBase64(entry.base64));
    if (entry.subject.empty()) {
      bundle.readWhole = true;
      return;
    }
    bundle.entries.push_back(std::move(entry));
    at = end + kEnd.size();
  }
}

// Adds the bundle's certificates whose subject is `name` to the store; true when one was.
bool AddMatches(const OpenSslLibrary& api, LazyBundle& bundle, X509_STORE* store,
                const X509_NAME* name) {
  unsigned char* encoded = nullptr;
  const int length = api.i2d_X509_NAME(name, &encoded);
  if (length <= 0) return false;
  const std::string wanted(reinterpret_cast<const char*>(encoded),
                           static_cast<std::size_t>(length));
  api.CRYPTO_free(encoded, __FILE__, __LINE__);
  // The issuer's name as the certificate itself encodes it, as a rule; a name encoded
  // otherwise is compared as OpenSSL compares names, and only when no encoding matched.
  const auto sameEncoding = [&](const LazyBundle::Entry& entry) { return entry.subject == wanted; };
  const auto sameName = [&](const LazyBundle::Entry& entry) {
    const auto* at = reinterpret_cast<const unsigned char*>(entry.subject.data());
    X509_NAME* subject = api.d2i_X509_NAME(nullptr, &at, static_cast<long>(entry.subject.size()));
    const bool same = subject != nullptr && api.X509_NAME_cmp(subject, name) == 0;
    if (subject != nullptr) api.X509_NAME_free(subject);
    return same;
  };
  bool added = false;
  for (const auto& matches : {std::function<bool(const LazyBundle::Entry&)>(sameEncoding),
                              std::function<bool(const LazyBundle::Entry&)>(sameName)}) {
    for (LazyBundle::Entry& entry : bundle.entries) {
      if (!matches(entry)) continue;
      added = true;
      if (entry.added) continue;
      entry.added = true;
      const std::string der = FromBase64(entry.base64);
      const auto* at = reinterpret_cast<const unsigned char*>(der.data());
      if (X509* certificate = api.d2i_X509(nullptr, &at, static_cast<long>(der.size()))) {
        api.X509_STORE_add_cert(store, certificate);
        api.X509_free(certificate);
      }
    }
    if (added) break;
  }
  api.ERR_clear_error();
  return added;
}

int FindInBundle(X509_LOOKUP* lookup, X509_LOOKUP_TYPE type, const X509_NAME* name,
                 X509_OBJECT* found) {
  const OpenSslLibrary& api = OpenSsl();
  auto* bundle = static_cast<LazyBundle*>(api.X509_LOOKUP_get_method_data(lookup));
  if (bundle == nullptr || type != X509_LU_X509) return 0;
  X509_STORE* store = api.X509_LOOKUP_get_store(lookup);
  if (!bundle->indexed) {
    IndexBundle(*bundle);
    if (bundle->readWhole) {
      api.X509_load_cert_crl_file(lookup, bundle->path.c_str(), X509_FILETYPE_PEM);
      api.ERR_clear_error();  // a missing file simply holds no issuer
    }
  }
  if (!bundle->readWhole && !AddMatches(api, *bundle, store, name)) return 0;
  X509_OBJECT* match =
      api.X509_OBJECT_retrieve_by_subject(api.X509_STORE_get0_objects(store), type, name);
  if (match == nullptr) return 0;
  // A lookup lends the store's certificate, as OpenSSL's own lookups do: its caller takes the
  // reference it keeps. The one that setting it took is handed back.
  X509* certificate = api.X509_OBJECT_get0_X509(match);
  if (api.X509_OBJECT_set1_X509(found, certificate) != 1) return 0;
  api.X509_free(certificate);
  return 1;
}

// OpenSSL's default trust (the bundle file and the hashed folder, each of which SSL_CERT_FILE
// and SSL_CERT_DIR replace), without decoding the whole bundle for every run: the folder is
// asked first for the issuer a chain needs, by its subject's hash, then the bundle's index.
// The trusted set stays the union of the two.
void TrustDefaultPaths(const OpenSslLibrary& api, SSL_CTX* ctx) {
  const auto fromEnvironment = [](const char* variable, const char* otherwise) {
    const char* value = std::getenv(variable);
    return std::string(value != nullptr ? value : otherwise);
  };
  const std::string folder =
      fromEnvironment(api.X509_get_default_cert_dir_env(), api.X509_get_default_cert_dir());
  static LazyBundle bundle = [&] {
    LazyBundle made;
    made.path =
        fromEnvironment(api.X509_get_default_cert_file_env(), api.X509_get_default_cert_file());
    return made;
  }();
  X509_STORE* store = api.SSL_CTX_get_cert_store(ctx);
  if (X509_LOOKUP* hashed = api.X509_STORE_add_lookup(store, api.X509_LOOKUP_hash_dir())) {
    api.X509_LOOKUP_ctrl(hashed, X509_L_ADD_DIR, folder.c_str(), X509_FILETYPE_PEM, nullptr);
  }
  static X509_LOOKUP_METHOD* method = [&api] {
    X509_LOOKUP_METHOD* made = api.X509_LOOKUP_meth_new("korvane bundle");
    if (made != nullptr) api.X509_LOOKUP_meth_set_get_by_subject(made, FindInBundle);
    return made;
  }();
  if (method == nullptr) return;
  if (X509_LOOKUP* lazy = api.X509_STORE_add_lookup(store, method)) {
    api.X509_LOOKUP_set_method_data(lazy, &bundle);
  }
}

class TlsStream final : public TlsConnection {
 public:
  TlsStream(const OpenSslLibrary& api, int fd, std::string host, PeerName peer)
      : api_(api), fd_(fd), host_(std::move(host)), peer_(std::move(peer)) {}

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
    if (ctx_ == nullptr) throw Fail("cannot set up TLS: " + OpenSslReason(api_, "out of memory"));
    api_.SSL_CTX_ctrl(ctx_, SSL_CTRL_SET_MIN_PROTO_VERSION, TLS1_2_VERSION, nullptr);
    // The system's trust store, where SSL_CERT_FILE and SSL_CERT_DIR can point elsewhere.
    TrustDefaultPaths(api_, ctx_);
    api_.SSL_CTX_set_verify(ctx_, SSL_VERIFY_PEER, nullptr);
    api_.SSL_CTX_set_options(ctx_, SSL_OP_IGNORE_UNEXPECTED_EOF);
    ssl_ = api_.SSL_new(ctx_);
    if (ssl_ == nullptr || api_.SSL_set_fd(ssl_, fd_) != 1) {
      throw Fail("cannot set up TLS: " + OpenSslReason(api_, "out of memory"));
    }
    // An address is matched against the certificate's IP addresses and goes as no SNI
    // (RFC 6066); a name against its DNS names alone, never its subject's common name.
    if (peer_.address) {
      api_.X509_VERIFY_PARAM_set1_ip_asc(api_.SSL_get0_param(ssl_), peer_.verify.c_str());
    } else {
      api_.SSL_ctrl(ssl_, SSL_CTRL_SET_TLSEXT_HOSTNAME, TLSEXT_NAMETYPE_host_name,
                    const_cast<char*>(peer_.verify.c_str()));
      api_.SSL_set_hostflags(
          ssl_, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS | X509_CHECK_FLAG_NEVER_CHECK_SUBJECT);
      api_.SSL_set1_host(ssl_, peer_.verify.c_str());
    }
    // A revocation status that the receiver staples to its certificate costs no fetch.
    api_.SSL_ctrl(ssl_, SSL_CTRL_SET_TLSEXT_STATUS_REQ_TYPE, TLSEXT_STATUSTYPE_ocsp, nullptr);
  }

  short Handshake() override {
    if (handshaken_) return 0;
    api_.ERR_clear_error();
    const int result = api_.SSL_connect(ssl_);
    if (result != 1) {
      const int sslError = api_.SSL_get_error(ssl_, result);
      if (sslError == SSL_ERROR_WANT_READ) return POLLIN;
      if (sslError == SSL_ERROR_WANT_WRITE) return POLLOUT;
      const long verify = api_.SSL_get_verify_result(ssl_);
      if (verify != X509_V_OK) {
        throw Fail("the server's certificate failed the check: " +
                   std::string(api_.X509_verify_cert_error_string(verify)));
      }
      throw Fail("TLS handshake failed: " +
                 OpenSslReason(api_, "the server closed the connection"));
    }
    handshaken_ = true;
    // The server's session tickets go out in more than one segment; a receiver that holds
    // the later ones until the first is acknowledged (Nagle) would also hold an early
    // close_notify behind them, past the moment the frame goes out.
    AcknowledgeAtOnce(fd_);
    if (StapledStatusIsRevoked()) {
      throw Fail("the server's certificate failed the check: " +
                 std::string(api_.X509_verify_cert_error_string(X509_V_ERR_CERT_REVOKED)) +
                 " (its stapled OCSP response)");
    }
    return 0;
  }

  int Socket() const override { return fd_; }

  void SendAndFinish(std::string_view bytes, std::chrono::milliseconds limit) override {
    const Deadline deadline(limit);
    ExpectOpen();
    // The frame's last record and the close_notify go out together: a receiver that reads the
    // frame and closes then leaves only the close_notify unread, and no receiver can close
    // between the two.
    Cork(fd_, true);
    std::size_t written = 0;
    while (written < bytes.size()) {
      api_.ERR_clear_error();
      errno = 0;
      const int n =
          api_.SSL_write(ssl_, bytes.data() + written, static_cast<int>(bytes.size() - written));
      const int systemError = errno;
      if (n > 0) {
        written += static_cast<std::size_t>(n);
        continue;
      }
      if (!Wait(api_.SSL_get_error(ssl_, n), deadline)) {
        Cork(fd_, false);
        if (deadline.Passed()) throw NotConfirmed(host_, "is not reading: " + TimedOut(limit));
        const std::string why = OpenSslReason(
            api_, systemError != 0 ? std::strerror(systemError) : "the connection was closed");
        if (written == 0) throw SendFailure(why);
        throw NotConfirmed(host_, "reset the connection: " + why);
      }
    }
    finished_ = true;
    const std::string closeFailure = SendCloseNotify(deadline);
    Cork(fd_, false);
    if (!closeFailure.empty()) throw NotConfirmed(host_, "reset the connection: " + closeFailure);
    const StreamEnding ending =
        AwaitEnding(fd_, deadline, [this](int& error) { return ReadPeer(error); });
    ConfirmTaken(host_, ending, true, limit);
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

  // A receiver that has already closed, or sent anything but the session tickets that follow
  // a handshake, would lose the frame without a word.
  void ExpectOpen() {
    if (const int pending = PendingError(fd_); pending != 0) {
      throw SendFailure(std::strerror(pending));
    }
    pollfd p{fd_, POLLIN | POLLRDHUP, 0};
    if (::poll(&p, 1, 0) <= 0) return;
    for (;;) {
      int error = 0;
      switch (ReadPeer(error)) {
        case PeerRead::kWait:
          return;
        case PeerRead::kData:
          throw SendFailure("the receiver sent data before the message");
        case PeerRead::kEnd:
        case PeerRead::kClosing:
          throw SendFailure("the receiver closed the connection");
        case PeerRead::kFailed:
          throw SendFailure(std::strerror(error));
      }
    }
  }

  // One read of what the receiver sent, without waiting.
  PeerRead ReadPeer(int& error) {
    char buffer[256];
    // Past the close_notify only the end of the connection, or its reset, is left to see.
    if (closeNotified_) {
      const auto n =
          RetryInterrupted([&] { return ::recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT); });
      if (n.value == 0) return PeerRead::kEnd;
      if (n.value > 0 || n.error == EAGAIN || n.error == EWOULDBLOCK) return PeerRead::kWait;
      error = n.error;
      return PeerRead::kFailed;
    }
    api_.ERR_clear_error();
    errno = 0;
    const int n = api_.SSL_read(ssl_, buffer, sizeof buffer);
    const int systemError = errno;
    if (n > 0) return PeerRead::kData;
    switch (api_.SSL_get_error(ssl_, n)) {
      case SSL_ERROR_WANT_READ:
      case SSL_ERROR_WANT_WRITE:
        return PeerRead::kWait;
      case SSL_ERROR_ZERO_RETURN:
        closeNotified_ = true;
        return PeerRead::kClosing;
      case SSL_ERROR_SYSCALL:
        if (systemError == 0) return PeerRead::kEnd;  // closed without close_notify
        error = systemError;
        return PeerRead::kFailed;
      default:
        error = EPROTO;
        return PeerRead::kFailed;
    }
  }

  // Writes the close_notify; the system's reason when it cannot, else empty.
  std::string SendCloseNotify(const Deadline& deadline) {
    for (;;) {
      api_.ERR_clear_error();
      errno = 0;
      const int result = api_.SSL_shutdown(ssl_);
      const int systemError = errno;
      if (result >= 0) return {};
      if (!Wait(api_.SSL_get_error(ssl_, result), deadline)) {
        return OpenSslReason(
            api_, systemError != 0 ? std::strerror(systemError) : "the connection was closed");
      }
    }
  }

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
  PeerName peer_;
  SSL_CTX* ctx_ = nullptr;
  SSL* ssl_ = nullptr;
  bool handshaken_ = false;
  bool finished_ = false;
  bool closeNotified_ = false;
};

}  // namespace

std::unique_ptr<TlsConnection> StartTls(int fd, const std::string& host, const PeerName& peer) {
  const OpenSslLibrary* api = nullptr;
  try {
    api = &OpenSsl();
  } catch (...) {
    ::close(fd);
    throw;
  }
  auto stream = std::make_unique<TlsStream>(*api, fd, host, peer);
  stream->Prepare();
  return stream;
}

}  // namespace korvane::posix
