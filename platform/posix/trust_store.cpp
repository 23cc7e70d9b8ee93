#include "platform/posix/trust_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/posix/retry.h"

namespace korvane::posix {
namespace {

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

}  // namespace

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

}  // namespace korvane::posix
