// The POSIX half against the real system: the command-line text, the program's folder, the
// file system, the locale, OpenSSL's error texts and names, and local sockets.

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <locale.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "base/failure.h"
#include "base/unicode.h"
#include "platform/file_system.h"
#include "platform/local_socket.h"
#include "platform/wait.h"
#include "platform/locale.h"
#include "platform/posix/command_line.h"
#include "platform/posix/openssl_library.h"
#include "platform/posix/certificate_der.h"
#include "platform/posix/trust_store.h"
#include "platform/process.h"

namespace korvane {
namespace {

TEST(JoinArguments, QuotesWhatTheShellSplitOff) {
  const struct {
    std::vector<const char*> arguments;
    std::u16string text;
  } cases[] = {
      {{}, u""},
      {{"loghost", "16", "6", "Backup", "finished"}, u"loghost 16 6 Backup finished"},
      {{"my host", "16", "6", "msg"}, u"\"my host\" 16 6 msg"},
      {{"h", "16", "6", "Hello   world"}, u"h 16 6 \"Hello   world\""},
      {{"h", "", "6", "m"}, u"h \"\" 6 m"},
      {{"h", "1", "2", "tab\there"}, u"h 1 2 \"tab\there\""},
      {{"h", "1", "2", "say \"hi\" now"}, u"h 1 2 say \"hi\" now"},
      {{"h", "1", "2", "\xC3\xBC\xFF"}, u"h 1 2 \u00FC\xDCFF"},
  };
  for (const auto& c : cases) EXPECT_EQ(JoinArguments(c.arguments), c.text);
}

class PosixFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/korvane-test-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::u16string Path(const std::string& name) { return DecodeUtf8(dir_ + "/" + name); }

  std::string dir_;
  FileSystem& files_ = SystemFileSystem();
};

TEST_F(PosixFiles, OnlyARegularFileCountsAsPlain) {
  std::ofstream(dir_ + "/empty").close();
  std::filesystem::create_directory(dir_ + "/dir");
  std::filesystem::create_symlink(dir_ + "/empty", dir_ + "/link-to-file");
  std::filesystem::create_symlink(dir_ + "/dir", dir_ + "/link-to-dir");
  std::filesystem::create_symlink(dir_ + "/missing", dir_ + "/dangling");
  ASSERT_EQ(mkfifo((dir_ + "/fifo").c_str(), 0600), 0);
  EXPECT_TRUE(files_.PlainFileExists(Path("empty")));
  EXPECT_TRUE(files_.PlainFileExists(Path("link-to-file")));
  EXPECT_FALSE(files_.PlainFileExists(Path("dir")));
  EXPECT_FALSE(files_.PlainFileExists(Path("link-to-dir")));
  EXPECT_FALSE(files_.PlainFileExists(Path("dangling")));
  EXPECT_FALSE(files_.PlainFileExists(Path("fifo")));
  EXPECT_FALSE(files_.PlainFileExists(Path("missing")));
}

TEST_F(PosixFiles, AppendCreatesAndExtends) {
  for (int i = 0; i < 2; ++i) {
    auto file = files_.OpenAppend(Path("log"));
    file->Write("line\r\n");
    file->Close();
  }
  std::ifstream in(dir_ + "/log", std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "line\r\nline\r\n");
  try {
    files_.OpenAppend(Path("no-such-dir/log"));
    FAIL();
  } catch (const Failure& failure) {
    EXPECT_EQ(std::string(failure.what()),
              "cannot open \"" + dir_ + "/no-such-dir/log\": No such file or directory");
  }
}

TEST(PosixProcess, TheProgramFolderIsTheExecutablesOwn) {
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe");
  EXPECT_EQ(EncodeUtf8(SystemProcess().ProgramFolder()), self.parent_path().string());
}

TEST(PosixLocale, TheDecimalSeparatorComesFromTheEnvironment) {
  const char* saved = getenv("LC_ALL");
  const std::string keep = saved ? saved : "";
  // A locale that is not installed reads as the C locale.
  setenv("LC_ALL", "xx_NOWHERE.UTF-8", 1);
  EXPECT_EQ(SystemLocale().DecimalSeparator(), u'.');
  const struct {
    const char* name;
    char16_t separator;
  } cases[] = {
      {"C", u'.'},
      {"de_DE.UTF-8", u','},
      {"de_CH.UTF-8", u'.'},
      {"ps_AF.UTF-8", u'\u066B'},  // ARABIC DECIMAL SEPARATOR, two bytes in UTF-8
  };
  for (const auto& c : cases) {
    // A missing locale would read as "C" and check nothing: it fails the test instead.
    locale_t installed = newlocale(LC_NUMERIC_MASK, c.name, static_cast<locale_t>(0));
    if (installed == static_cast<locale_t>(0)) {
      ADD_FAILURE() << "the locale " << c.name << " is not installed (scripts/test generates it)";
      continue;
    }
    freelocale(installed);
    setenv("LC_ALL", c.name, 1);
    EXPECT_EQ(SystemLocale().DecimalSeparator(), c.separator) << c.name;
  }
  if (saved) {
    setenv("LC_ALL", keep.c_str(), 1);
  } else {
    unsetenv("LC_ALL");
  }
}

// What `openssl errstr` says of an error code: the reason, the last of its fields.
std::string ReasonFromTheCommand(unsigned long code) {
  char command[64];
  std::snprintf(command, sizeof command, "openssl errstr %lX", code);
  FILE* pipe = ::popen(command, "r");
  if (pipe == nullptr) return "(cannot run openssl)";
  std::string output;
  std::array<char, 256> chunk{};
  while (std::fgets(chunk.data(), static_cast<int>(chunk.size()), pipe)) output += chunk.data();
  ::pclose(pipe);
  // error:<code>:<library>:<function>:<reason>
  std::size_t at = 0;
  for (int field = 0; field < 4 && at != std::string::npos; ++field) at = output.find(':', at + 1);
  if (at == std::string::npos) return "(no reason in: " + output + ")";
  return output.substr(at + 1, output.find_last_not_of('\n') - at);
}

TEST(PosixOpenSsl, ErrorTextsAreLoadedWhenFirstShownAndKeepEveryReason) {
  const posix::OpenSslLibrary& api = posix::OpenSsl();
  const unsigned long codes[] = {
      ERR_PACK(ERR_LIB_SSL, 0, SSL_R_WRONG_VERSION_NUMBER),
      ERR_PACK(ERR_LIB_SSL, 0, SSL_R_CERTIFICATE_VERIFY_FAILED),
      ERR_PACK(ERR_LIB_SSL, 0, SSL_R_UNEXPECTED_EOF_WHILE_READING),
      ERR_PACK(ERR_LIB_SSL, 0, SSL_R_TLSV1_ALERT_PROTOCOL_VERSION),
      ERR_PACK(ERR_LIB_SSL, 0, ERR_R_MALLOC_FAILURE),
      ERR_PACK(ERR_LIB_PEM, 0, PEM_R_NO_START_LINE),
      ERR_PACK(ERR_LIB_X509, 0, X509_R_CERT_ALREADY_IN_HASH_TABLE),
      ERR_PACK(ERR_LIB_ASN1, 0, ASN1_R_HEADER_TOO_LONG),
      ERR_PACK(ERR_LIB_EVP, 0, EVP_R_UNSUPPORTED_ALGORITHM),
      ERR_PACK(ERR_LIB_CONF, 0, CONF_R_MISSING_EQUAL_SIGN),
      ERR_PACK(ERR_LIB_BIO, 0, BIO_R_CONNECT_ERROR),
  };
  // Start-up leaves the texts out: a run that succeeds never shows one.
  EXPECT_EQ(api.ERR_reason_error_string(codes[0]), nullptr);
  for (const unsigned long code : codes) {
    const char* text = posix::OpenSslReasonText(api, code);
    EXPECT_EQ(text ? std::string(text) : "(none)", ReasonFromTheCommand(code)) << std::hex << code;
  }
}

// One DER element; its length in the long form where the short one would do, when asked
// (BER, as OpenSSL's decoder takes it).
std::string Element(unsigned char tag, const std::string& contents, bool longForm = false) {
  std::string out(1, static_cast<char>(tag));
  if (contents.size() < 0x80 && !longForm) {
    out += static_cast<char>(contents.size());
  } else {
    out += static_cast<char>(0x82);
    out += static_cast<char>(contents.size() >> 8);
    out += static_cast<char>(contents.size() & 0xFF);
  }
  return out + contents;
}

// A name's encoding: each inner list one RDN of (type tag, text) under commonName, then
// organizationName, and so on; the types' lengths in the long form when `berTypes`.
std::string NameEncoding(
    const std::vector<std::vector<std::pair<unsigned char, std::string>>>& rdns,
    bool berTypes = false) {
  const auto element = [](unsigned char tag, const std::string& contents) {
    return Element(tag, contents);
  };
  const std::string types[] = {"\x55\x04\x03", "\x55\x04\x0A", "\x55\x04\x0B", "\x55\x04\x06"};
  std::string sequence;
  for (const auto& rdn : rdns) {
    std::string set;
    std::size_t type = 0;
    for (const auto& [tag, text] : rdn) {
      set += element(0x30, Element(0x06, types[type++ % std::size(types)], berTypes) +
                               element(tag, text));
    }
    sequence += element(0x31, set);
  }
  return element(0x30, sequence);
}

// Names that OpenSSL calls equal share a key (or one of them has none): the store skips a
// subject by its key without changing any answer of OpenSSL's comparison.
// The certificates of a PEM file as OpenSSL's reader finds them, at most `most`; the caller
// frees them.
std::vector<X509*> Certificates(const posix::OpenSslLibrary& api, const std::string& path,
                                std::size_t most = static_cast<std::size_t>(-1)) {
  std::vector<X509*> certificates;
  BIO* file = api.BIO_new_file(path.c_str(), "r");
  if (file == nullptr) return certificates;
  char* name = nullptr;
  char* header = nullptr;
  unsigned char* data = nullptr;
  long length = 0;
  while (certificates.size() < most &&
         api.PEM_read_bio(file, &name, &header, &data, &length) == 1) {
    const unsigned char* at = data;
    if (X509* certificate = api.d2i_X509(nullptr, &at, length)) {
      certificates.push_back(certificate);
    }
    api.CRYPTO_free(name, __FILE__, __LINE__);
    api.CRYPTO_free(header, __FILE__, __LINE__);
    api.CRYPTO_free(data, __FILE__, __LINE__);
  }
  api.BIO_free(file);
  return certificates;
}

TEST(PosixOpenSsl, NamesThatOpenSslCallsEqualShareTheirKey) {
  const posix::OpenSslLibrary& api = posix::OpenSsl();
  constexpr unsigned char kUtf8 = 0x0C, kPrintable = 0x13, kT61 = 0x14, kIa5 = 0x16,
                          kVisible = 0x1A, kBmp = 0x1E, kNumeric = 0x12, kOctets = 0x04;
  const std::string bmp("\0K\0o\0r\0v\0a\0n\0e", 14);
  std::vector<std::string> names = {
      NameEncoding({{{kUtf8, "Korvane Test CA"}}}),
      NameEncoding({{{kUtf8, "Korvane Test CA"}}}, true),
      NameEncoding({{{kPrintable, "Korvane Test CA"}}}),
      NameEncoding({{{kT61, "KORVANE test ca"}}}),
      NameEncoding({{{kIa5, "  korvane   Test\tCA "}}}),
      NameEncoding({{{kVisible, "Korvane Test CA"}}}),
      NameEncoding({{{kUtf8, "KorvaneTestCA"}}}),
      NameEncoding({{{kUtf8, "Korvane Test CB"}}}),
      NameEncoding({{{kUtf8, "Korvane"}}}),
      NameEncoding({{{kBmp, bmp}}}),
      NameEncoding({{{kNumeric, "12 34"}}}),
      NameEncoding({{{kPrintable, "12 34"}}}),
      NameEncoding({{{kOctets, "Korvane"}}}),
      NameEncoding({{{kUtf8, "K\xC3\xB6rvane"}}}),
      NameEncoding({{{kT61, "K\xF6rvane"}}}),
      NameEncoding({{{kUtf8, "Korvane"}, {kUtf8, "Lab"}}}),
      NameEncoding({{{kUtf8, "korvane"}, {kPrintable, "LAB"}}}),
      NameEncoding({{{kUtf8, "Korvane"}}, {{kUtf8, "Lab"}}}),
      NameEncoding({{{kUtf8, "Korvane"}}, {{kUtf8, "Lab"}}, {{kUtf8, "Unit"}}}),
      NameEncoding({{{kUtf8, "korvane"}}, {{kPrintable, "LAB"}}, {{kUtf8, "unit"}}}, true),
      NameEncoding({}),
  };
  // And the subjects of the system's own roots, as names in use are written.
  using SubjectOf = X509_NAME* (*)(const X509*);
  const auto subjectOf = reinterpret_cast<SubjectOf>(dlsym(api.handle, "X509_get_subject_name"));
  ASSERT_NE(subjectOf, nullptr);
  for (X509* certificate : Certificates(api, "/etc/ssl/certs/ca-certificates.crt")) {
    const unsigned char* der = nullptr;
    std::size_t size = 0;
    if (api.X509_NAME_get0_der(subjectOf(certificate), &der, &size) == 1) {
      names.emplace_back(reinterpret_cast<const char*>(der), size);
    }
    api.X509_free(certificate);
  }
  api.ERR_clear_error();
  std::vector<X509_NAME*> decoded;
  std::vector<std::optional<std::string>> keys;
  for (const std::string& name : names) {
    // A name that OpenSSL does not decode (VisibleString and octets are no text of a name) makes
    // its certificate one that does not decode: it has no key, and is never compared.
    const auto* at = reinterpret_cast<const unsigned char*>(name.data());
    if (X509_NAME* made = api.d2i_X509_NAME(nullptr, &at, static_cast<long>(name.size()))) {
      decoded.push_back(made);
      keys.push_back(posix::NameKey(name));
    } else {
      EXPECT_EQ(posix::NameKey(name), std::nullopt) << names.size();
    }
  }
  api.ERR_clear_error();
  ASSERT_EQ(decoded.size(), names.size() - 2);
  std::size_t equal = 0, told = 0;
  for (std::size_t a = 0; a < decoded.size(); ++a) {
    for (std::size_t b = 0; b < decoded.size(); ++b) {
      const bool same = api.X509_NAME_cmp(decoded[a], decoded[b]) == 0;
      if (same && keys[a] && keys[b]) {
        EXPECT_EQ(*keys[a], *keys[b]) << a << " and " << b;
        if (a != b) ++equal;
      }
      if (!same && keys[a] && keys[b] && *keys[a] != *keys[b]) ++told;
    }
  }
  // The table holds equal names of different encodings, and the key tells most others apart.
  EXPECT_GE(equal, 16u);
  EXPECT_GT(told, decoded.size() * (decoded.size() - 1) / 2);
  for (X509_NAME* name : decoded) api.X509_NAME_free(name);
}

// Where the contents of a certificate's bit strings lie, past their first octets: the key's,
// a level down in the body, and the signature's.
std::vector<std::pair<std::size_t, std::size_t>> BitStrings(const std::string& der) {
  std::vector<std::pair<std::size_t, std::size_t>> spans;
  // One element's header at `at`: where its contents start and end.
  const auto contents = [&der](std::size_t at) {
    std::size_t length = static_cast<unsigned char>(der[at + 1]);
    std::size_t start = at + 2;
    if (length & 0x80) {
      const std::size_t octets = length & 0x7F;
      length = 0;
      for (std::size_t i = 0; i < octets; ++i) {
        length = length << 8 | static_cast<unsigned char>(der[start + i]);
      }
      start += octets;
    }
    return std::make_pair(start, start + length);
  };
  const auto [certificateStart, certificateEnd] = contents(0);
  for (std::size_t part = certificateStart; part < certificateEnd; part = contents(part).second) {
    if (der[part] == 0x03) spans.emplace_back(contents(part).first + 1, contents(part).second);
    if (part != certificateStart) continue;
    const auto [bodyStart, bodyEnd] = contents(part);
    for (std::size_t field = bodyStart; field < bodyEnd; field = contents(field).second) {
      for (std::size_t inner = contents(field).first; der[field] == 0x30 &&
                                                        inner < contents(field).second;
           inner = contents(inner).second) {
        if (der[inner] == 0x03) spans.emplace_back(contents(inner).first + 1, contents(inner).second);
      }
    }
  }
  return spans;
}

// The certificates that the store reads without OpenSSL's decoder, which decodes every key:
// every one of them is one that OpenSSL's decoder takes, with the same subject. The system's
// roots are all read so; and of two of them, each changed in one octet at a time outside
// its key and signature, none is read so that OpenSSL refuses it or reads another subject.
TEST(PosixOpenSsl, ACertificateReadWithoutOpenSslIsOneThatOpenSslDecodes) {
  const posix::OpenSslLibrary& api = posix::OpenSsl();
  std::vector<std::string> roots;
  BIO* file = api.BIO_new_file("/etc/ssl/certs/ca-certificates.crt", "r");
  ASSERT_NE(file, nullptr);
  char* name = nullptr;
  char* header = nullptr;
  unsigned char* data = nullptr;
  long length = 0;
  while (api.PEM_read_bio(file, &name, &header, &data, &length) == 1) {
    roots.emplace_back(reinterpret_cast<const char*>(data), static_cast<std::size_t>(length));
    api.CRYPTO_free(name, __FILE__, __LINE__);
    api.CRYPTO_free(header, __FILE__, __LINE__);
    api.CRYPTO_free(data, __FILE__, __LINE__);
  }
  api.BIO_free(file);
  api.ERR_clear_error();
  ASSERT_GT(roots.size(), 50u);
  using SubjectOfCertificate = X509_NAME* (*)(const X509*);
  const auto subjectOf =
      reinterpret_cast<SubjectOfCertificate>(dlsym(api.handle, "X509_get_subject_name"));
  ASSERT_NE(subjectOf, nullptr);
  // The subject that OpenSSL decodes, or nothing when it refuses the certificate.
  const auto decoded = [&](const std::string& der) -> std::optional<std::string> {
    const auto* at = reinterpret_cast<const unsigned char*>(der.data());
    X509* certificate = api.d2i_X509(nullptr, &at, static_cast<long>(der.size()));
    api.ERR_clear_error();
    if (certificate == nullptr) return std::nullopt;
    const unsigned char* subject = nullptr;
    std::size_t size = 0;
    api.X509_NAME_get0_der(subjectOf(certificate), &subject, &size);
    std::string encoding(reinterpret_cast<const char*>(subject), size);
    api.X509_free(certificate);
    return encoding;
  };
  for (const std::string& root : roots) {
    EXPECT_EQ(std::string(posix::SubjectOf(root)), decoded(root).value_or("refused"));
  }
  std::size_t readByBoth = 0, leftToOpenSsl = 0;
  for (const std::string& root : {roots.front(), roots.back()}) {
    // The key's and the signature's bit strings are not looked into by either.
    const std::vector<std::pair<std::size_t, std::size_t>> opaque = BitStrings(root);
    for (std::size_t at = 0; at < root.size(); ++at) {
      if (std::any_of(opaque.begin(), opaque.end(),
                      [at](const auto& span) { return at > span.first && at < span.second; })) {
        continue;
      }
      // Each octet with its lowest bit and its highest turned over, and cleared.
      for (const int change : {0x01, 0x80, 0x100}) {
        std::string changed = root;
        changed[at] = change == 0x100 ? '\0'
                                      : static_cast<char>(static_cast<unsigned char>(changed[at]) ^
                                                          change);
        if (posix::SubjectOf(changed).empty()) {
          ++leftToOpenSsl;
          continue;
        }
        ++readByBoth;
        EXPECT_EQ(std::string(posix::SubjectOf(changed)), decoded(changed).value_or("refused"))
            << "octet " << at << " of a root changed by " << change;
      }
    }
  }
  EXPECT_GT(readByBoth, 100u);
  EXPECT_GT(leftToOpenSsl, 100u);
}

// Each TLS context's store takes the bundle's certificates for itself, one context after
// another and two at once, and verifies as a store of OpenSSL's own default loading does.
TEST(PosixOpenSsl, EveryStoreTakesTheBundleForItself) {
  const posix::OpenSslLibrary& api = posix::OpenSsl();
  // A folder of this run's own: two runs of the suite at once must not share one.
  std::string made = (std::filesystem::temp_directory_path() / "korvane-store-XXXXXX").string();
  ASSERT_NE(::mkdtemp(made.data()), nullptr);
  const std::filesystem::path folder = made;
  const std::string ca = (folder / "ca.pem").string();
  const std::string command =
      "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 "
      "-nodes -keyout " +
      (folder / "ca.key").string() + " -out " + ca +
      " -days 2 -subj /CN=Korvane\\ Store\\ CA 2>/dev/null";
  ASSERT_EQ(std::system(command.c_str()), 0);
  ASSERT_EQ(::setenv("SSL_CERT_FILE", ca.c_str(), 1), 0);
  ASSERT_EQ(::setenv("SSL_CERT_DIR", (folder / "none").c_str(), 1), 0);
  const auto find = [&api](const char* name) { return dlsym(api.handle, name); };
  const auto newContext = reinterpret_cast<X509_STORE_CTX* (*)()>(find("X509_STORE_CTX_new"));
  const auto init = reinterpret_cast<int (*)(X509_STORE_CTX*, X509_STORE*, X509*, void*)>(
      find("X509_STORE_CTX_init"));
  const auto verify = reinterpret_cast<int (*)(X509_STORE_CTX*)>(find("X509_verify_cert"));
  const auto freeContext = reinterpret_cast<void (*)(X509_STORE_CTX*)>(find("X509_STORE_CTX_free"));
  const auto defaultPaths =
      reinterpret_cast<int (*)(SSL_CTX*)>(find("SSL_CTX_set_default_verify_paths"));
  ASSERT_TRUE(newContext && init && verify && freeContext && defaultPaths);
  std::vector<X509*> read = Certificates(api, ca, 1);
  X509* certificate = read.empty() ? nullptr : read.front();
  ASSERT_NE(certificate, nullptr);
  const auto verdict = [&](SSL_CTX* tls) {
    X509_STORE_CTX* check = newContext();
    init(check, api.SSL_CTX_get_cert_store(tls), certificate, nullptr);
    const int result = verify(check);
    freeContext(check);
    api.ERR_clear_error();
    return result;
  };
  SSL_CTX* reference = api.SSL_CTX_new(api.TLS_client_method());
  defaultPaths(reference);
  const int expected = verdict(reference);
  EXPECT_EQ(expected, 1);
  SSL_CTX* first = api.SSL_CTX_new(api.TLS_client_method());
  posix::TrustDefaultPaths(api, first);
  EXPECT_EQ(verdict(first), expected);
  SSL_CTX* second = api.SSL_CTX_new(api.TLS_client_method());
  posix::TrustDefaultPaths(api, second);
  EXPECT_EQ(verdict(second), expected);
  api.SSL_CTX_free(first);
  SSL_CTX* third = api.SSL_CTX_new(api.TLS_client_method());
  posix::TrustDefaultPaths(api, third);
  EXPECT_EQ(verdict(third), expected);
  for (SSL_CTX* tls : {second, third, reference}) api.SSL_CTX_free(tls);
  api.X509_free(certificate);
  ::unsetenv("SSL_CERT_FILE");
  ::unsetenv("SSL_CERT_DIR");
  std::filesystem::remove_all(folder);
}

// A socket of the given type bound in a fresh folder; its path, and the descriptor to read.
class LocalSocketTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char folder[] = "/tmp/korvane-local-XXXXXX";
    ASSERT_NE(::mkdtemp(folder), nullptr);
    folder_ = folder;
  }
  void TearDown() override {
    for (const int fd : fds_) ::close(fd);
    std::filesystem::remove_all(folder_);
  }
  std::string Bind(int type, const char* name) {
    const int fd = ::socket(AF_UNIX, type, 0);
    fds_.push_back(fd);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = folder_ + "/" + name;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    if (type == SOCK_STREAM) {
      EXPECT_EQ(::listen(fd, 4), 0);
    }
    return path;
  }
  int Last() const { return fds_.back(); }

  std::string folder_;
  std::vector<int> fds_;
};

TEST_F(LocalSocketTest, ADatagramSocketTakesWhatItsBufferHoldsAndRefusesMore) {
  const std::string path = Bind(SOCK_DGRAM, "log");
  const auto socket = SystemLocalSockets().Open(path);
  std::string why;
  ASSERT_EQ(socket->Connect(std::chrono::steady_clock::now(), why), LocalStep::kDone) << why;
  EXPECT_FALSE(socket->IsStream());
  // The system's own limit, read from the socket it sends on: what it takes, and no more.
  const std::size_t most = socket->MaxDatagram();
  EXPECT_GT(most, 65507u);
  std::size_t written = 0;
  EXPECT_EQ(socket->Write(std::string(most + 1, 'x'), written, why), LocalStep::kTooLong);
  EXPECT_EQ(written, 0u);
  ASSERT_EQ(socket->Write(std::string(most, 'x'), written, why), LocalStep::kDone) << why;
  EXPECT_EQ(written, most);
  std::string got(most + 10, '\0');
  EXPECT_EQ(::recv(Last(), got.data(), got.size(), 0), static_cast<ssize_t>(most));
}

TEST_F(LocalSocketTest, AStreamSocketIsConnectedAsAStream) {
  const std::string path = Bind(SOCK_STREAM, "stream");
  const auto socket = SystemLocalSockets().Open(path);
  std::string why;
  ASSERT_EQ(socket->Connect(std::chrono::steady_clock::now(), why), LocalStep::kDone) << why;
  EXPECT_TRUE(socket->IsStream());
  std::size_t written = 0;
  ASSERT_EQ(socket->Write(std::string("abc\0", 4), written, why), LocalStep::kDone) << why;
  EXPECT_EQ(written, 4u);
  const int conn = ::accept(Last(), nullptr, nullptr);
  ASSERT_GE(conn, 0);
  char got[8] = {};
  EXPECT_EQ(::recv(conn, got, sizeof got, 0), 4);
  ::close(conn);
  EXPECT_EQ(std::string(got, 4), std::string("abc\0", 4));
}

TEST_F(LocalSocketTest, AFullQueueHasNoRoomUntilTheReceiverReads) {
  const std::string path = Bind(SOCK_DGRAM, "full");
  const auto socket = SystemLocalSockets().Open(path);
  std::string why;
  ASSERT_EQ(socket->Connect(std::chrono::steady_clock::now(), why), LocalStep::kDone);
  std::size_t written = 0;
  int queued = 0;
  while (socket->Write("x", written, why) == LocalStep::kDone) ++queued;
  EXPECT_EQ(socket->Write("x", written, why), LocalStep::kNoRoom);
  // What a write without room waits for: room, which the receiver's reading makes, and the
  // system's one wait ends as soon as it is there.
  const Wanted wanted = socket->WaitingFor();
  EXPECT_EQ(wanted.what, Wanted::What::kWritable);
  char byte;
  for (int i = 0; i < queued; ++i) ::recv(Last(), &byte, 1, 0);
  const auto start = std::chrono::steady_clock::now();
  SystemWaits().Wait(wanted, std::chrono::seconds(5));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
  EXPECT_EQ(socket->Write("x", written, why), LocalStep::kDone);
}

TEST_F(LocalSocketTest, FailuresGiveTheSystemsReason) {
  const struct {
    std::string path;
    const char* why;
  } cases[] = {
      {folder_ + "/missing", "No such file or directory"},
      {folder_, "Connection refused"},
      {folder_ + "/" + std::string(120, 'x'), "File name too long"},
  };
  for (const auto& c : cases) {
    const auto socket = SystemLocalSockets().Open(c.path);
    std::string why;
    EXPECT_EQ(socket->Connect(std::chrono::steady_clock::now(), why), LocalStep::kFailed);
    EXPECT_EQ(why, c.why) << c.path;
  }
}

}  // namespace
}  // namespace korvane
