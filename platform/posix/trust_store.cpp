#include "platform/posix/trust_store.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/posix/certificate_der.h"

namespace korvane::posix {
namespace {

// The bundle file of the default paths, read at the first issuer a chain asks for: OpenSSL's
// PEM reader takes its blocks and OpenSSL's name decoder each certificate's subject, and a
// certificate is decoded whole (its key is the costly part) and added to the store only when a
// chain asks for its subject. A bundle that holds anything but plain certificates that
// OpenSSL's decoder takes for sure, or that the reader refuses, is read whole by OpenSSL's own
// loader, which refuses the whole file for one certificate it cannot decode.
struct LazyBundle {
  struct Entry {
    std::string der;            // the certificate
    std::size_t subjectAt = 0;  // where its subject's encoding lies in `der`
    std::size_t subjectSize = 0;
    std::optional<std::string> key;  // NameKey of the subject
    X509_NAME* subject = nullptr;    // decoded when a name of its key is asked for
  };
  enum class State { kUnread, kIndexed, kReadWhole, kRefused };
  std::string path;
  State state = State::kUnread;
  std::vector<Entry> entries;
};

// What one store (there is one to each TLS context) has taken from the bundle, which is read
// once for the process.
struct BundleInStore {
  LazyBundle* bundle = nullptr;
  std::vector<bool> added;  // by entry
  bool loaded = false;      // the bundle read whole into this store
  // OpenSSL's lookups of the folder, asked through this one in OpenSSL's order: the hashed
  // one and the folder as a store.
  std::vector<X509_LOOKUP*> folder;
};

// Reads the bundle's blocks as OpenSSL's loader reads them, up to the first block it would
// read otherwise than as a plain certificate; false when there is such a block, or when the
// reader refuses the file.
bool IndexBlocks(const OpenSslLibrary& api, LazyBundle& bundle) {
  BIO* file = api.BIO_new_file(bundle.path.c_str(), "r");
  if (file == nullptr) return true;  // a missing file holds no certificate
  bool plain = true;
  while (plain) {
    char* name = nullptr;
    char* header = nullptr;
    unsigned char* data = nullptr;
    long length = 0;
    if (api.PEM_read_bio(file, &name, &header, &data, &length) != 1) {
      // The end of the file shows as no further BEGIN line; anything else is a refusal.
      plain = ERR_GET_REASON(api.ERR_peek_last_error()) == PEM_R_NO_START_LINE;
      break;
    }
    plain =
        (std::strcmp(name, PEM_STRING_X509) == 0 || std::strcmp(name, PEM_STRING_X509_OLD) == 0) &&
        header[0] == '\0';
    if (plain) {
      LazyBundle::Entry entry;
      entry.der.assign(reinterpret_cast<const char*>(data), static_cast<std::size_t>(length));
      const std::string_view subject = SubjectOf(entry.der);
      plain = !subject.empty();
      entry.subjectAt = static_cast<std::size_t>(subject.data() - entry.der.data());
      entry.subjectSize = subject.size();
      entry.key = NameKey(subject);
      if (plain) bundle.entries.push_back(std::move(entry));
    }
    api.CRYPTO_free(name, __FILE__, __LINE__);
    api.CRYPTO_free(header, __FILE__, __LINE__);
    api.CRYPTO_free(data, __FILE__, __LINE__);
  }
  api.BIO_free(file);
  if (!plain) bundle.entries.clear();
  return plain;
}

// Adds the bundle's certificates whose subject is `name`, compared as OpenSSL compares names,
// to the store; false when there is none. A subject is decoded only when its key is that of
// `name` (or either has none). A subject or a certificate that does not decode makes the whole
// bundle one that OpenSSL refuses.
bool AddMatches(const OpenSslLibrary& api, BundleInStore& taken, X509_STORE* store,
                const X509_NAME* name) {
  LazyBundle& bundle = *taken.bundle;
  taken.added.resize(bundle.entries.size());
  const unsigned char* encoded = nullptr;
  std::size_t encodedSize = 0;
  std::optional<std::string> wanted;
  if (api.X509_NAME_get0_der(name, &encoded, &encodedSize) == 1) {
    wanted = NameKey({reinterpret_cast<const char*>(encoded), encodedSize});
  }
  bool matched = false;
  for (std::size_t i = 0; i < bundle.entries.size(); ++i) {
    LazyBundle::Entry& entry = bundle.entries[i];
    if (wanted && entry.key && *wanted != *entry.key) continue;
    if (entry.subject == nullptr) {
      const auto* at = reinterpret_cast<const unsigned char*>(entry.der.data() + entry.subjectAt);
      entry.subject = api.d2i_X509_NAME(nullptr, &at, static_cast<long>(entry.subjectSize));
      if (entry.subject == nullptr) {
        bundle.state = LazyBundle::State::kRefused;
        return false;
      }
    }
    if (api.X509_NAME_cmp(entry.subject, name) != 0) continue;
    matched = true;
    if (taken.added[i]) continue;
    taken.added[i] = true;
    const auto* at = reinterpret_cast<const unsigned char*>(entry.der.data());
    X509* certificate = api.d2i_X509(nullptr, &at, static_cast<long>(entry.der.size()));
    if (certificate == nullptr) {
      bundle.state = LazyBundle::State::kRefused;
      return false;
    }
    api.X509_STORE_add_cert(store, certificate);
    api.X509_free(certificate);
  }
  return matched;
}

// OpenSSL's own loading puts the whole bundle in the store before a chain is built, so that a
// folder file that brings in a twin of a bundle's certificate (a re-keyed or expired CA of
// the same subject, beside the intermediate asked for) finds the bundle's one beside it. The
// store answers from what it holds without asking a lookup again: every certificate of the
// bundle with a subject that the folder has brought in goes in at once.
void AddWhatTheFolderBrought(const OpenSslLibrary& api, BundleInStore& taken, X509_STORE* store) {
  if (taken.bundle->state != LazyBundle::State::kIndexed) return;
  std::vector<X509_NAME*> subjects;
  const auto* objects =
      reinterpret_cast<const OPENSSL_STACK*>(api.X509_STORE_get0_objects(store));
  for (int i = 0; i < api.OPENSSL_sk_num(objects); ++i) {
    auto* object = static_cast<X509_OBJECT*>(api.OPENSSL_sk_value(objects, i));
    if (X509* certificate = api.X509_OBJECT_get0_X509(object)) {
      subjects.push_back(api.X509_get_subject_name(certificate));
    }
  }
  for (X509_NAME* subject : subjects) AddMatches(api, taken, store, subject);
  api.ERR_clear_error();
}

// Asks OpenSSL's lookups of the folder, in OpenSSL's order, for what the bundle does not hold.
int AskTheFolder(const OpenSslLibrary& api, BundleInStore& taken, X509_STORE* store,
                 X509_LOOKUP_TYPE type, const X509_NAME* name, X509_OBJECT* found) {
  for (X509_LOOKUP* lookup : taken.folder) {
    const int answer = api.X509_LOOKUP_by_subject(lookup, type, name, found);
    AddWhatTheFolderBrought(api, taken, store);
    if (answer != 0) return answer;
  }
  return 0;
}

int FindInBundle(X509_LOOKUP* lookup, X509_LOOKUP_TYPE type, const X509_NAME* name,
                 X509_OBJECT* found) {
  const OpenSslLibrary& api = OpenSsl();
  auto* taken = static_cast<BundleInStore*>(api.X509_LOOKUP_get_method_data(lookup));
  if (taken == nullptr) return 0;
  LazyBundle* bundle = taken->bundle;
  X509_STORE* store = api.X509_LOOKUP_get_store(lookup);
  if (bundle->state == LazyBundle::State::kUnread) {
    bundle->state =
        IndexBlocks(api, *bundle) ? LazyBundle::State::kIndexed : LazyBundle::State::kReadWhole;
  }
  if (bundle->state == LazyBundle::State::kReadWhole && !taken->loaded) {
    // All that OpenSSL's loader takes from the file goes into the store at once, or nothing
    // when it refuses the file; the store answers from then on.
    taken->loaded = true;
    api.X509_load_cert_crl_file(lookup, bundle->path.c_str(), X509_FILETYPE_PEM);
  }
  const bool indexed = bundle->state == LazyBundle::State::kIndexed;
  const bool added = indexed && type == X509_LU_X509 && AddMatches(api, *taken, store, name);
  api.ERR_clear_error();
  if ((indexed && !added) || bundle->state == LazyBundle::State::kRefused) {
    return AskTheFolder(api, *taken, store, type, name, found);
  }
  X509_OBJECT* match =
      api.X509_OBJECT_retrieve_by_subject(api.X509_STORE_get0_objects(store), type, name);
  if (match == nullptr) return 0;
  // A lookup lends the store's object, as OpenSSL's own lookups do: its caller takes the
  // reference it keeps. The one that setting it took is handed back.
  X509* certificate = api.X509_OBJECT_get0_X509(match);
  if (certificate == nullptr || api.X509_OBJECT_set1_X509(found, certificate) != 1) return 0;
  api.X509_free(certificate);
  return 1;
}

void ForgetStore(X509_LOOKUP* lookup) {
  delete static_cast<BundleInStore*>(OpenSsl().X509_LOOKUP_get_method_data(lookup));
}

}  // namespace

void TrustDefaultPaths(const OpenSslLibrary& api, SSL_CTX* ctx) {
  // The bundle lives as long as the process, as OpenSSL's own state does (which is not freed at
  // exit either): it holds OpenSSL's objects, which no destructor may free behind OpenSSL.
  static LazyBundle& bundle = *[&] {
    auto* made = new LazyBundle;
    // As OpenSSL reads its default file: the variable, unless the process runs set-user-ID.
    const char* path = ::secure_getenv(api.X509_get_default_cert_file_env());
    made->path = path != nullptr ? path : api.X509_get_default_cert_file();
    return made;
  }();
  static X509_LOOKUP_METHOD* method = [&api] {
    X509_LOOKUP_METHOD* made = api.X509_LOOKUP_meth_new("korvane bundle");
    if (made != nullptr) {
      api.X509_LOOKUP_meth_set_get_by_subject(made, FindInBundle);
      api.X509_LOOKUP_meth_set_free(made, ForgetStore);
    }
    return made;
  }();
  X509_STORE* store = api.SSL_CTX_get_cert_store(ctx);
  // OpenSSL's order: the file, which its loader puts in the store whole, so that the folder
  // is asked only for a subject that the file does not hold; then the folder by its hashed
  // names, and the folder again as a store of files (OpenSSL 3's third lookup, which takes a
  // subject's hash in either case and any number after it).
  BundleInStore* taken = nullptr;
  if (method != nullptr) {
    X509_LOOKUP* lazy = api.X509_STORE_add_lookup(store, method);
    if (lazy != nullptr && api.X509_LOOKUP_get_method_data(lazy) == nullptr) {
      taken = new BundleInStore;
      taken->bundle = &bundle;
      api.X509_LOOKUP_set_method_data(lazy, taken);
    }
  }
  // The default folder, or SSL_CERT_DIR's list of folders, read by OpenSSL itself; the store
  // lookup takes the same default, the variable as one whole.
  if (X509_LOOKUP* hashed = api.X509_STORE_add_lookup(store, api.X509_LOOKUP_hash_dir())) {
    api.X509_LOOKUP_ctrl(hashed, X509_L_ADD_DIR, nullptr, X509_FILETYPE_DEFAULT, nullptr);
    if (taken != nullptr) taken->folder.push_back(hashed);
  }
  if (X509_LOOKUP* files = api.X509_STORE_add_lookup(store, api.X509_LOOKUP_store())) {
    api.X509_LOOKUP_ctrl(files, X509_L_ADD_STORE, nullptr, 0, nullptr);
    if (taken != nullptr) taken->folder.push_back(files);
  }
  api.ERR_clear_error();
}

}  // namespace korvane::posix
