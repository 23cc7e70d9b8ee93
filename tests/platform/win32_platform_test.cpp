// The Windows half against the real system (under Wine in CI): the command-line text, the
// program's folder, the plain-file test and the ANSI log text.

#include <gtest/gtest.h>
#include <winsock2.h>
#include <windows.h>

#include <set>
#include <string>

#include "base/failure.h"
#include "base/unicode.h"
#include "fakes.h"
#include "platform/file_system.h"
#include "platform/process.h"
#include "platform/win32/certificate_check.h"
#include "platform/win32/certificate_strength.h"
#include "platform/win32/command_line.h"
#include "platform/win32/event_log.h"
#include "platform/win32/socket_io.h"
#include "platform/win32/tls.h"
#include "platform/win32/tls_records.h"
#include "platform/win32/win32_text.h"

namespace korvane {
namespace {

TEST(ArgumentText, DropsTheProgramNameAndTheBlanksAfterIt) {
  const struct {
    std::u16string commandLine;
    std::u16string text;
  } cases[] = {
      {u"korvane.exe loghost 16 6 msg", u"loghost 16 6 msg"},
      {u"\"C:\\Program Files\\Korvane\\korvane.exe\"  \t host  16 6 \"a  b\" ",
       u"host  16 6 \"a  b\" "},
      {u"\"C:\\k\\korvane.exe\"host 1 2 m", u"host 1 2 m"},
      {u"korvane", u""},
      {u"korvane.exe   ", u""},
      {u"\"unclosed name", u""},
  };
  for (const auto& c : cases) EXPECT_EQ(ArgumentText(c.commandLine), c.text);
}

TEST(FolderOf, KeepsTheBackslashOfADriveRoot) {
  EXPECT_EQ(FolderOf(u"C:\\Tools\\korvane.exe"), u"C:\\Tools");
  EXPECT_EQ(FolderOf(u"C:\\korvane.exe"), u"C:\\");
  EXPECT_EQ(FolderOf(u"\\\\server\\share\\korvane.exe"), u"\\\\server\\share");
}

class Win32Files : public ::testing::Test {
 protected:
  void SetUp() override {
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    dir_ = std::wstring(temp) + L"korvane-test-" + std::to_wstring(GetCurrentProcessId());
    ASSERT_TRUE(CreateDirectoryW(dir_.c_str(), nullptr));
  }
  void TearDown() override {
    for (const wchar_t* name : {L"plain", L"readonly", L"hidden", L"system", L"archive"}) {
      const std::wstring path = dir_ + L"\\" + name;
      SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
      DeleteFileW(path.c_str());
    }
    RemoveDirectoryW((dir_ + L"\\dir").c_str());
    RemoveDirectoryW(dir_.c_str());
  }
  std::u16string Path(const wchar_t* name) {
    const std::wstring path = dir_ + L"\\" + name;
    return std::u16string(path.begin(), path.end());
  }
  void Make(const wchar_t* name, DWORD attributes) {
    const std::wstring path = dir_ + L"\\" + name;
    const HANDLE f = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                 FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(f, INVALID_HANDLE_VALUE);
    CloseHandle(f);
    ASSERT_TRUE(SetFileAttributesW(path.c_str(), attributes));
  }

  std::wstring dir_;
  FileSystem& files_ = SystemFileSystem();
};

TEST_F(Win32Files, PlainFilesAreNeitherDirectoriesNorHiddenNorSystem) {
  Make(L"plain", FILE_ATTRIBUTE_NORMAL);
  Make(L"readonly", FILE_ATTRIBUTE_READONLY);
  Make(L"archive", FILE_ATTRIBUTE_ARCHIVE);
  Make(L"hidden", FILE_ATTRIBUTE_HIDDEN);
  Make(L"system", FILE_ATTRIBUTE_SYSTEM);
  ASSERT_TRUE(CreateDirectoryW((dir_ + L"\\dir").c_str(), nullptr));
  EXPECT_TRUE(files_.PlainFileExists(Path(L"plain")));
  EXPECT_TRUE(files_.PlainFileExists(Path(L"readonly")));
  EXPECT_TRUE(files_.PlainFileExists(Path(L"archive")));
  EXPECT_FALSE(files_.PlainFileExists(Path(L"hidden")));
  EXPECT_FALSE(files_.PlainFileExists(Path(L"system")));
  EXPECT_FALSE(files_.PlainFileExists(Path(L"dir")));
  EXPECT_FALSE(files_.PlainFileExists(Path(L"missing")));
}

TEST_F(Win32Files, AppendCreatesAndExtends) {
  for (int i = 0; i < 2; ++i) {
    auto file = files_.OpenAppend(Path(L"plain"));
    file->Write("line\r\n");
    file->Close();
  }
  const std::wstring path = dir_ + L"\\plain";
  const HANDLE f =
      CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(f, INVALID_HANDLE_VALUE);
  char buffer[64] = {};
  DWORD read = 0;
  ReadFile(f, buffer, sizeof buffer, &read, nullptr);
  CloseHandle(f);
  EXPECT_EQ(std::string(buffer, read), "line\r\nline\r\n");
  EXPECT_EQ(fakes::FailureOf([&] { files_.OpenAppend(Path(L"no-such-dir\\log")); }),
            "cannot open \"" + EncodeUtf8(Path(L"no-such-dir\\log")) +
                "\": " + win32::ErrorText(ERROR_PATH_NOT_FOUND));
}

TEST(Win32Text, ACodePageWritesQuestionMarksForWhatItLacks) {
  const struct {
    UINT codePage;
    std::u16string text;
    std::string bytes;
  } cases[] = {
      {1252, u"gr\u00FC\u00DF", "gr\xFC\xDF"},
      // No near look-alikes: A for \u0100, 8 for infinity, O for omega.
      {1252, u"\u0100 \u221E \u03A9", "? ? ?"},
      {1252, u"\U0001F600", "??"},
      {1251, u"\u0416 \u00FC", "\xC6 ?"},
      // UTF-8 as the ANSI code page: every character is written.
      {65001, u"\u0100\u221E \U0001F600", "\xC4\x80\xE2\x88\x9E \xF0\x9F\x98\x80"},
      {1252, u"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(win32::EncodeInCodePage(c.text, c.codePage), c.bytes) << c.codePage;
  }
  EXPECT_EQ(
      fakes::FailureOf([] { win32::EncodeInCodePage(u"x", 12345); }),
      "cannot write the text in code page 12345: " + win32::ErrorText(ERROR_INVALID_PARAMETER));
}

TEST(Win32Text, TheLogIsWrittenInTheAnsiCodePage) {
  if (GetACP() != 1252) GTEST_SKIP() << "ANSI code page " << GetACP();
  EXPECT_EQ(SystemFileSystem().EncodeText(u"gr\u00FC\u00DF \u2713 \U0001F600"), "gr\xFC\xDF ? ??");
}

TEST(Win32Process, TheProgramFolderHoldsTheTestBinary) {
  wchar_t path[MAX_PATH];
  GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring folder(path);
  folder.resize(folder.rfind(L'\\'));
  EXPECT_EQ(SystemProcess().ProgramFolder(), std::u16string(folder.begin(), folder.end()));
}

TEST(Schannel, AServerThatAsksForAClientCertificateGetsTheHandshakeWithoutOne) {
  // What the steps answer in turn, and what the loop did. Each receive finds nothing on its
  // first try: the loop stops there, and the next turn goes on where it stopped.
  std::vector<SECURITY_STATUS> answers = {SEC_I_CONTINUE_NEEDED, SEC_I_INCOMPLETE_CREDENTIALS,
                                          SEC_I_CONTINUE_NEEDED, SEC_E_OK};
  std::vector<std::string> journal;
  bool haveInput = false;
  bool arrived = false;
  win32::HandshakeState state;
  std::optional<SECURITY_STATUS> status;
  for (int turn = 0; turn < 6 && !status; ++turn) {
    journal.push_back("turn");
    status = win32::RunHandshake(
        state,
        [&](unsigned long flags, bool withInput) {
          journal.push_back(std::string("step") + (withInput ? " input" : "") +
                            ((flags & ISC_REQ_USE_SUPPLIED_CREDS) ? " supplied" : ""));
          const SECURITY_STATUS answer = answers.front();
          answers.erase(answers.begin());
          // A step that asks for credentials leaves its input where it is.
          if (answer != SEC_I_INCOMPLETE_CREDENTIALS) haveInput = false;
          return answer;
        },
        [&] { return haveInput; },
        [&] {
          arrived = !arrived;
          journal.push_back(arrived ? "receive" : "nothing yet");
          if (arrived) haveInput = true;
          return arrived;
        });
  }
  EXPECT_EQ(status, std::optional<SECURITY_STATUS>(SEC_E_OK));
  EXPECT_EQ(journal, (std::vector<std::string>{"turn", "step", "receive", "step input",
                                               "step input supplied", "nothing yet", "turn",
                                               "receive", "step input supplied"}));
}

TEST(Schannel, AFinalStatusEndsTheLoopAndASecondCallForCredentialsToo) {
  for (const SECURITY_STATUS final : {SEC_E_ILLEGAL_MESSAGE, SEC_E_OK}) {
    int steps = 0;
    win32::HandshakeState state;
    EXPECT_EQ(win32::RunHandshake(
                  state, [&](unsigned long, bool) { return ++steps, final; }, [] { return true; },
                  [] { return true; }),
              final);
    EXPECT_EQ(steps, 1);
  }
  int steps = 0;
  win32::HandshakeState state;
  EXPECT_EQ(win32::RunHandshake(
                state, [&](unsigned long, bool) { return ++steps, SEC_I_INCOMPLETE_CREDENTIALS; },
                [] { return true; }, [] { return true; }),
            SEC_I_INCOMPLETE_CREDENTIALS);
  EXPECT_EQ(steps, 2);
}

TEST(Schannel, StatusesAreWrittenWithTheirNameCodeAndText) {
  const std::string text = win32::SecurityStatusText(SEC_E_ILLEGAL_MESSAGE);
  EXPECT_EQ(text.rfind("SEC_E_ILLEGAL_MESSAGE (0x80090326)", 0), 0u) << text;
  EXPECT_EQ(text.find('\n'), std::string::npos);
  EXPECT_EQ(win32::SecurityStatusText(0x1234).rfind("0x00001234", 0), 0u);
}

TEST(CertificateCheck, EveryTrustStatusBitHasWordsOfItsOwn) {
  // Every error bit that the chain engine sets: none falls back to the bare status, and no two
  // share their words.
  const DWORD bits[] = {
      CERT_TRUST_IS_NOT_TIME_VALID, CERT_TRUST_IS_NOT_TIME_NESTED, CERT_TRUST_IS_REVOKED,
      CERT_TRUST_IS_NOT_SIGNATURE_VALID, CERT_TRUST_IS_NOT_VALID_FOR_USAGE,
      CERT_TRUST_IS_UNTRUSTED_ROOT, CERT_TRUST_REVOCATION_STATUS_UNKNOWN, CERT_TRUST_IS_CYCLIC,
      CERT_TRUST_INVALID_EXTENSION, CERT_TRUST_INVALID_POLICY_CONSTRAINTS,
      CERT_TRUST_INVALID_BASIC_CONSTRAINTS, CERT_TRUST_INVALID_NAME_CONSTRAINTS,
      CERT_TRUST_HAS_NOT_SUPPORTED_NAME_CONSTRAINT, CERT_TRUST_HAS_NOT_DEFINED_NAME_CONSTRAINT,
      CERT_TRUST_HAS_NOT_PERMITTED_NAME_CONSTRAINT, CERT_TRUST_HAS_EXCLUDED_NAME_CONSTRAINT,
      CERT_TRUST_IS_PARTIAL_CHAIN, CERT_TRUST_CTL_IS_NOT_TIME_VALID,
      CERT_TRUST_CTL_IS_NOT_SIGNATURE_VALID, CERT_TRUST_CTL_IS_NOT_VALID_FOR_USAGE,
      CERT_TRUST_IS_OFFLINE_REVOCATION, CERT_TRUST_NO_ISSUANCE_CHAIN_POLICY,
      CERT_TRUST_IS_EXPLICIT_DISTRUST, CERT_TRUST_HAS_NOT_SUPPORTED_CRITICAL_EXT,
      CERT_TRUST_HAS_WEAK_SIGNATURE};
  std::set<std::string> seen;
  for (const DWORD bit : bits) {
    const std::string words = win32::ChainErrorText(bit);
    EXPECT_EQ(words.find("trust status"), std::string::npos) << std::hex << bit;
    EXPECT_TRUE(seen.insert(words).second) << words;
  }
  // Broken basic constraints are one of two things, each with its words.
  EXPECT_EQ(win32::ChainErrorText(CERT_TRUST_INVALID_BASIC_CONSTRAINTS, true),
            "the chain is longer than an issuer allows (its path length constraint)");
  EXPECT_EQ(win32::ChainErrorText(CERT_TRUST_INVALID_BASIC_CONSTRAINTS),
            "invalid CA certificate: an issuer in the chain is no certificate authority");
  // The gravest of several first; a bit no Windows sets yet, by its status.
  EXPECT_EQ(win32::ChainErrorText(CERT_TRUST_IS_UNTRUSTED_ROOT | CERT_TRUST_IS_REVOKED),
            "the certificate has been revoked");
  EXPECT_EQ(win32::ChainErrorText(0x40000000), "the chain has errors (trust status 0x40000000)");
}

TEST(TcpInfo, WhatIsUnacknowledgedIsWhatIsInFlightWhatIsNotSentAndAnEndNotAcknowledged) {
  constexpr int kEstablished = 4, kFinWait1 = 5, kFinWait2 = 6, kClosing = 8, kLastAck = 9,
                kTimeWait = 10;
  const struct {
    std::optional<win32::TcpSendState> told;
    std::uint64_t handed;
    bool ended;
    std::optional<std::size_t> unacknowledged;
  } cases[] = {
      {std::nullopt, 100, true, std::nullopt},  // the system does not tell
      {win32::TcpSendState{kEstablished, 100, 0, 0}, 100, false, 0},
      {win32::TcpSendState{kEstablished, 100, 0, 30}, 100, false, 30},
      // A window kept shut: 30 octets not sent yet, 10 in flight.
      {win32::TcpSendState{kEstablished, 70, 0, 10}, 100, false, 40},
      // Octets sent again count once.
      {win32::TcpSendState{kEstablished, 120, 20, 0}, 100, false, 0},
      {win32::TcpSendState{kEstablished, 120, 20, 5}, 100, false, 5},
      // Our end, sent and not yet acknowledged, counts one.
      {win32::TcpSendState{kFinWait1, 100, 0, 0}, 100, true, 1},
      {win32::TcpSendState{kClosing, 100, 0, 0}, 100, true, 1},
      {win32::TcpSendState{kLastAck, 100, 0, 0}, 100, true, 1},
      {win32::TcpSendState{kFinWait2, 100, 0, 0}, 100, true, 0},
      {win32::TcpSendState{kTimeWait, 100, 0, 0}, 100, true, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(win32::Unacknowledged(c.told, c.handed, c.ended), c.unacknowledged)
        << c.handed << (c.told ? " told state " + std::to_string(c.told->state) : " not told");
  }
}

// What the test says the system tells of a connection.
class ToldTcpInfo final : public win32::TcpInfoSource {
 public:
  explicit ToldTcpInfo(std::optional<win32::TcpSendState> told) : told_(told) {}
  std::optional<win32::TcpSendState> Query(SOCKET) override { return told_; }

 private:
  std::optional<win32::TcpSendState> told_;
};

// A connected pair of loopback sockets, ours and the receiver's.
struct LoopbackPair {
  LoopbackPair() {
    WSADATA data{};
    WSAStartup(MAKEWORD(2, 2), &data);
    const SOCKET listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int length = sizeof address;
    bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
    listen(listener, 1);
    getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    ours = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    connect(ours, reinterpret_cast<sockaddr*>(&address), sizeof address);
    theirs = accept(listener, nullptr, nullptr);
    closesocket(listener);
  }
  ~LoopbackPair() {
    closesocket(ours);
    if (theirs != INVALID_SOCKET) closesocket(theirs);
    WSACleanup();
  }
  SOCKET ours = INVALID_SOCKET;
  SOCKET theirs = INVALID_SOCKET;
};

TEST(TcpInfo, WhereTheSystemTellsTheRuleOfLinuxHoldsAndWhereItDoesNotNothingIsKnown) {
  LoopbackPair pair;
  ASSERT_NE(pair.theirs, INVALID_SOCKET);
  ToldTcpInfo told(win32::TcpSendState{5, 60, 0, 20});
  win32::StreamFacts facts(pair.ours, told);
  facts.Handed(100);
  EXPECT_EQ(facts.Unacknowledged(), std::optional<std::size_t>(60));
  facts.Ended();
  EXPECT_EQ(facts.Unacknowledged(), std::optional<std::size_t>(61));
  ToldTcpInfo silent(std::nullopt);
  win32::StreamFacts unknown(pair.ours, silent);
  unknown.Handed(100);
  EXPECT_EQ(unknown.Unacknowledged(), std::nullopt);
  // Wine answers no SIO_TCP_INFO, so the facts must be drawn without it there; Windows 10
  // 1703 and later answers, earlier versions do not, and either is a run the facts serve.
  const std::optional<win32::TcpSendState> system = win32::SystemTcpInfo().Query(pair.ours);
  if (win32::UnderWine()) {
    EXPECT_EQ(system.has_value(), false);
  }
}

TEST(TcpInfo, AGracefulEndHoldsNoFailure) {
  LoopbackPair pair;
  ASSERT_NE(pair.theirs, INVALID_SOCKET);
  win32::StreamFacts facts(pair.ours, win32::SystemTcpInfo());
  closesocket(pair.theirs);
  pair.theirs = INVALID_SOCKET;
  char byte = 0;
  u_long nonBlocking = 1;
  ioctlsocket(pair.ours, FIONBIO, &nonBlocking);
  int n = SOCKET_ERROR;
  for (int tries = 0; tries < 200 && n == SOCKET_ERROR; ++tries) {
    n = recv(pair.ours, &byte, 1, 0);
    if (n == SOCKET_ERROR) Sleep(5);
  }
  EXPECT_EQ(n, 0);
  EXPECT_EQ(facts.PendingFailure(), "");
}

TEST(CertificateStrength, SignaturesWithSha256AndUpPass) {
  using namespace std::string_view_literals;
  // RSASSA-PSS parameters: the hash in field [0], SHA-1 when it is left out.
  const std::string_view pssSha256 =
      "\x30\x34\xA0\x0F\x30\x0D\x06\x09\x60\x86\x48\x01\x65\x03\x04\x02\x01\x05\x00"
      "\xA1\x1C\x30\x1A\x06\x09\x2A\x86\x48\x86\xF7\x0D\x01\x01\x08\x30\x0D\x06\x09"
      "\x60\x86\x48\x01\x65\x03\x04\x02\x01\x05\x00\xA2\x03\x02\x01\x20"sv;
  const std::string_view pssSha1 = "\x30\x00"sv;
  const std::string_view pssSha224 =
      "\x30\x11\xA0\x0F\x30\x0D\x06\x09\x60\x86\x48\x01\x65\x03\x04\x02\x04\x05\x00"sv;
  const struct {
    std::string_view oid;
    std::string_view parameters;
    std::string weakness;
  } cases[] = {
      {"1.2.840.113549.1.1.11", "\x05\x00"sv, ""},
      {"1.2.840.113549.1.1.12", "\x05\x00"sv, ""},
      {"1.2.840.113549.1.1.13", "\x05\x00"sv, ""},
      {"1.2.840.10045.4.3.2", "", ""},
      {"1.2.840.10045.4.3.3", "", ""},
      {"1.2.840.10045.4.3.4", "", ""},
      {"1.2.840.113549.1.1.10", pssSha256, ""},
      {"1.2.840.113549.1.1.5", "\x05\x00"sv,
       "SHA-1, too weak a hash (SHA-256 or stronger is needed)"},
      {"1.3.14.3.2.29", "", "SHA-1, too weak a hash (SHA-256 or stronger is needed)"},
      {"1.2.840.10045.4.1", "", "SHA-1, too weak a hash (SHA-256 or stronger is needed)"},
      {"1.2.840.113549.1.1.14", "", "SHA-224, too weak a hash (SHA-256 or stronger is needed)"},
      {"1.2.840.113549.1.1.4", "", "MD5, too weak a hash (SHA-256 or stronger is needed)"},
      {"1.2.840.113549.1.1.10", pssSha1,
       "RSASSA-PSS with SHA-1, too weak a hash (SHA-256 or stronger is needed)"},
      {"1.2.840.113549.1.1.10", pssSha224,
       "RSASSA-PSS with a hash other than SHA-256, SHA-384 or SHA-512"},
      {"1.2.840.113549.1.1.10", pssSha256.substr(0, 10),
       "RSASSA-PSS whose parameters cannot be read"},
      {"1.2.840.113549.1.1.10", "", "RSASSA-PSS whose parameters cannot be read"},
      {"1.3.101.112", "", "an algorithm that korvane does not take (1.3.101.112)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(win32::WeakSignature(c.oid, c.parameters), c.weakness) << c.oid;
  }
}

TEST(CertificateStrength, KeysOfRsa2048AndCurvesOf256BitsAndUpPass) {
  using namespace std::string_view_literals;
  const std::string_view p256 = "\x06\x08\x2A\x86\x48\xCE\x3D\x03\x01\x07"sv;
  const std::string_view p384 = "\x06\x05\x2B\x81\x04\x00\x22"sv;
  const std::string_view p224 = "\x06\x05\x2B\x81\x04\x00\x21"sv;
  const std::string_view p192 = "\x06\x08\x2A\x86\x48\xCE\x3D\x03\x01\x01"sv;
  const std::string tooFewCurveBits =
      "on an elliptic curve of fewer than 256 bits, or one that korvane does not know";
  const struct {
    std::string_view oid;
    std::string_view parameters;
    unsigned bits;
    std::string weakness;
  } cases[] = {
      {"1.2.840.113549.1.1.1", "\x05\x00"sv, 2048, ""},
      {"1.2.840.113549.1.1.1", "\x05\x00"sv, 4096, ""},
      {"1.2.840.113549.1.1.1", "\x05\x00"sv, 2047,
       "RSA of 2047 bits, too short (2048 or more are needed)"},
      {"1.2.840.113549.1.1.1", "\x05\x00"sv, 1024,
       "RSA of 1024 bits, too short (2048 or more are needed)"},
      {"1.2.840.113549.1.1.1", "\x05\x00"sv, 0,
       "RSA of 0 bits, too short (2048 or more are needed)"},
      {"1.2.840.10045.2.1", p256, 0, ""},
      {"1.2.840.10045.2.1", p384, 0, ""},
      {"1.2.840.10045.2.1", p224, 0, tooFewCurveBits},
      {"1.2.840.10045.2.1", p192, 0, tooFewCurveBits},
      {"1.2.840.10045.2.1", p256.substr(0, 9), 0, tooFewCurveBits},
      {"1.2.840.10040.4.1", "", 2048, "of a kind that korvane does not take (1.2.840.10040.4.1)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(win32::WeakKey(c.oid, c.parameters, c.bits), c.weakness) << c.oid << " " << c.bits;
  }
}

TEST(CertificateStrength, FiniteFieldKeyExchangesOf2048BitsAndUpPass) {
  const struct {
    ALG_ID exchange;
    DWORD strength;
    std::string weakness;
  } cases[] = {
      {CALG_ECDH_EPHEM, 0, ""},
      {CALG_ECDH_EPHEM, 256, ""},
      {CALG_DH_EPHEM, 2048, ""},
      {CALG_DH_EPHEM, 3072, ""},
      {CALG_DH_EPHEM, 2047,
       "finite-field Diffie-Hellman of 2047 bits, too short (2048 or more are needed)"},
      {CALG_DH_EPHEM, 1024,
       "finite-field Diffie-Hellman of 1024 bits, too short (2048 or more are needed)"},
      {CALG_DH_SF, 1024,
       "finite-field Diffie-Hellman of 1024 bits, too short (2048 or more are needed)"},
      {CALG_DH_EPHEM, 0,
       "finite-field Diffie-Hellman of a strength that the system does not report"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(win32::WeakKeyExchange(c.exchange, c.strength), c.weakness)
        << c.exchange << " " << c.strength;
  }
}

// A TLS record of the given type around the payload.
std::string Record(char type, const std::string& payload) {
  return std::string{type, '\x03', '\x03', static_cast<char>(payload.size() >> 8),
                     static_cast<char>(payload.size() & 0xFF)} +
         payload;
}

TEST(ServerHandshake, ACertificateRequestIsSeenInTheClearInWhateverPiecesItComes) {
  using namespace std::string_literals;
  const std::string hello =
      "\x02\x00\x00\x04"
      "abcd"s;
  const std::string request =
      "\x0D\x00\x00\x03"
      "\x01\x01\x00"s;
  const std::string done = "\x0E\x00\x00\x00"s;
  const std::string changeCipherSpec = Record('\x14', "\x01");
  const struct {
    const char* name;
    std::string bytes;
    bool requested;
  } cases[] = {
      {"one record", Record('\x16', hello + request + done), true},
      {"a record each", Record('\x16', hello) + Record('\x16', request) + Record('\x16', done),
       true},
      {"the request across two records",
       Record('\x16', hello + request.substr(0, 5)) + Record('\x16', request.substr(5) + done),
       true},
      {"no request", Record('\x16', hello + done), false},
      {"a request cut short", Record('\x16', hello + request.substr(0, 6)), false},
      {"a record cut short", Record('\x16', hello + request).substr(0, 14), false},
      {"after the ChangeCipherSpec",
       Record('\x16', hello) + changeCipherSpec + Record('\x16', request + done), false},
      {"an alert between",
       Record('\x16', hello) + Record('\x15', "\x02\x28") + Record('\x16', request), true},
  };
  for (const auto& c : cases) {
    win32::ServerHandshake whole;
    whole.Received(c.bytes);
    EXPECT_EQ(whole.CertificateRequested(), c.requested) << c.name;
    win32::ServerHandshake bytewise;
    for (const char byte : c.bytes) bytewise.Received(std::string_view(&byte, 1));
    EXPECT_EQ(bytewise.CertificateRequested(), c.requested) << c.name << ", a byte at a time";
  }
}

TEST(Win32Process, EachFailureLineAlsoGoesToTheEventLogUnderItsOutcomesId) {
  std::vector<win32::Event> events;
  win32::SetEventLogWriter([&](const win32::Event& event) { events.push_back(event); });
  Process& process = SystemProcess();
  const LineSeverity error = LineSeverity::kError;
  process.WriteFailureLine({Outcome::kNotSent, error, "korvane: cannot send to \"h\": refused"});
  process.WriteFailureLine(
      {Outcome::kNotConfirmed, error, "korvane: not confirmed: \"h\" reset the connection"});
  process.WriteFailureLine(
      {Outcome::kRefused, error, "korvane: the message is missing; usage: korvane ..."});
  process.WriteFailureLine({Outcome::kFailedAfterSend, LineSeverity::kWarning,
                            "korvane: cannot write to \"log\": full"});
  win32::SetEventLogWriter(nullptr);
  const std::vector<win32::Event> expected = {
      {EVENTLOG_ERROR_TYPE, 1, L"korvane: cannot send to \"h\": refused"},
      {EVENTLOG_ERROR_TYPE, 2, L"korvane: not confirmed: \"h\" reset the connection"},
      {EVENTLOG_ERROR_TYPE, 3, L"korvane: the message is missing; usage: korvane ..."},
      {EVENTLOG_WARNING_TYPE, 4, L"korvane: cannot write to \"log\": full"},
  };
  EXPECT_EQ(events, expected);
}

}  // namespace
}  // namespace korvane
