#include "sender/destination.h"

#include <gtest/gtest.h>

#include "base/failure.h"
#include "base/quote.h"
#include "base/unicode.h"

namespace korvane {
namespace {

constexpr auto kUdp = TransportKind::kUdp;
constexpr auto kTcp = TransportKind::kTcp;
constexpr auto kTls = TransportKind::kTls;
constexpr auto kRelp = TransportKind::kRelp;
constexpr auto kLocal = TransportKind::kLocal;
constexpr auto kLines = StreamFraming::kLineFeed;

TEST(ParseDestination, Forms) {
  const struct {
    std::u16string text;
    bool tlsByDefault;
    Destination expected;
  } cases[] = {
      {u"loghost", false, {kUdp, "loghost", 514}},
      {u"127.0.0.1", false, {kUdp, "127.0.0.1", 514}},
      {u"127.0.0.1:5514", false, {kUdp, "127.0.0.1", 5514}},
      {u"loghost:1", false, {kUdp, "loghost", 1}},
      {u"loghost:65535", false, {kUdp, "loghost", 65535}},
      {u"[::1]:5514", false, {kUdp, "::1", 5514}},
      {u"[::1]", false, {kUdp, "::1", 514}},
      {u"::1", false, {kUdp, "::1", 514}},
      {u"fe80::1%lo", false, {kUdp, "fe80::1%lo", 514}},
      {u"2001:db8::5", false, {kUdp, "2001:db8::5", 514}},
      {u"::ffff:192.0.2.7", false, {kUdp, "::ffff:192.0.2.7", 514}},
      {u"1:2:3:4:5:6:7:8", false, {kUdp, "1:2:3:4:5:6:7:8", 514}},
      {u"[fe80::1%eth0]:5514", false, {kUdp, "fe80::1%eth0", 5514}},
      {u"log_host-1.example", false, {kUdp, "log_host-1.example", 514}},
      {u"h\u00F6st", false, {kUdp, "h\xC3\xB6st", 514}},
      {u"udp://loghost", false, {kUdp, "loghost", 514}},
      {u"udp://loghost", true, {kUdp, "loghost", 514}},
      {u"tcp://loghost", false, {kTcp, "loghost", 514}},
      {u"TCP://loghost:601", false, {kTcp, "loghost", 601}},
      {u"tcp://[::1]:5514", false, {kTcp, "::1", 5514}},
      {u"tls://loghost", false, {kTls, "loghost", 6514}},
      {u"tls://192.0.2.7:7514", false, {kTls, "192.0.2.7", 7514}},
      {u"tls://[2001:db8::5]", false, {kTls, "2001:db8::5", 6514}},
      {u"relp://loghost", false, {kRelp, "loghost", 2514}},
      {u"RELP://[::1]:2515", false, {kRelp, "::1", 2515}},
      // RELP is never inside TLS: the stored TLS switch leaves the scheme as it is.
      {u"relp://loghost", true, {kRelp, "loghost", 2514}},
      // The stored TLS switch makes a text without a scheme mean TLS, on its own port.
      {u"loghost", true, {kTls, "loghost", 6514}},
      {u"loghost:7514", true, {kTls, "loghost", 7514}},
      // Dotted decimal is an address; anything that no reader takes for one is a name.
      {u"0.0.0.0", false, {kUdp, "0.0.0.0", 514}},
      {u"tls://255.255.255.255", false, {kTls, "255.255.255.255", 6514}},
      {u"0x7f.example", false, {kUdp, "0x7f.example", 514}},
      {u"1e100.net", false, {kUdp, "1e100.net", 514}},
      {u"7f.0.0.1", false, {kUdp, "7f.0.0.1", 514}},
      // TCP and TLS framed as lines: the ports of their transports.
      {u"tcp+lf://loghost", false, {kTcp, "loghost", 514, kLines}},
      {u"TCP+LF://loghost", true, {kTcp, "loghost", 514, kLines}},
      {u"tcp+lf://[::1]:5514", false, {kTcp, "::1", 5514, kLines}},
      {u"tls+lf://loghost", false, {kTls, "loghost", 6514, kLines}},
      {u"Tls+Lf://127.0.0.1:7514", false, {kTls, "127.0.0.1", 7514, kLines}},
      // A local socket: the path as it stands, never inside TLS, no port.
      {u"unix:/dev/log", false, {kLocal, "/dev/log", 0}},
      {u"UNIX:/run/systemd/journal/dev-log", true, {kLocal, "/run/systemd/journal/dev-log", 0}},
      {u"unix:/tmp/a b:c//d", false, {kLocal, "/tmp/a b:c//d", 0}},
      {u"unix:/tmp/s\u00F6", false, {kLocal, "/tmp/s\xC3\xB6", 0}},
      {u"unix://dev/log", false, {kLocal, "//dev/log", 0}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ParseDestination(c.text, {514, c.tlsByDefault}), c.expected) << EncodeUtf8(c.text);
  }
}

TEST(ParseDestination, MalformedTextsAreNamedInTheFailure) {
  const struct {
    std::u16string text;
    const char* why;
  } cases[] = {
      {u"", "the host is empty"},
      {u":514", "the host is empty"},
      {u"[]:514", "the host is empty"},
      {u"loghost:", "the port is missing"},
      {u"loghost:0", "outside 1 to 65535"},
      {u"loghost:65536", "outside 1 to 65535"},
      {u"loghost:99999999999", "outside 1 to 65535"},
      {u"loghost:-1", "not a number"},
      {u"loghost:51a", "not a number"},
      {u"[::1", "not closed"},
      {u"[::1]514", "only a port may follow"},
      {u"[::1]:", "the port is missing"},
      {u"http://loghost", "unknown scheme \"http\""},
      {u"udp+lf://loghost", "unknown scheme \"udp+lf\""},
      {u"relp+lf://loghost", "unknown scheme \"relp+lf\""},
      {u"tcp+crlf://loghost", "unknown scheme \"tcp+crlf\""},
      {u"tcp+lf://", "the host is empty"},
      // An option of another program's is no host: never looked up.
      {u"-h", "a host name does not begin with a hyphen"},
      {u"--help", "a host name does not begin with a hyphen"},
      {u"-h:514", "a host name does not begin with a hyphen"},
      {u"tcp+lf://-v", "a host name does not begin with a hyphen"},
      {u"://loghost", "unknown scheme \"\""},
      {u"tcp://", "the host is empty"},
      {u"tls://loghost:0", "outside 1 to 65535"},
      {u"tcp://loghost/path", "only a host and a port may follow the scheme"},
      // Nothing malformed reaches the resolver.
      {u"127.0.0.1:47514:", "more than one colon"},
      {u"1:2:3:4:5:6:7:8:9", "more than one colon"},
      {u"1::2::3", "more than one colon"},
      {u"12345::1", "more than one colon"},
      {u"fe80::1%", "more than one colon"},
      {u"loghost/x", "no host name has"},
      {u"::1]", "more than one colon"},
      {u"log]host", "no host name has"},
      {u"[a/b]", "the brackets hold no IPv6 address"},
      {u"[127.0.0.1]:514", "the brackets hold no IPv6 address"},
      {u"[loghost]", "the brackets hold no IPv6 address"},
      {u"log host", "no host name has"},
      {u"log\thost", "no host name has"},
      {u"tcp://bad\nkorvane: forged", "the port is not a number"},
      {u"tcp://bad\nforged", "no host name has"},
      {u"log@host", "no host name has"},
      // A host that some reader takes for an IPv4 address in a form of its own: the address
      // connected would not be the address checked.
      {u"tls://127.0.0.010", "\"127.0.0.010\" is no IPv4 address: 010 has a leading zero"},
      {u"tls://0177.0.0.8", "0177 has a leading zero"},
      {u"0x7f.1", "0x7f is hexadecimal"},
      {u"tcp://0X7F000001:601", "0X7F000001 is hexadecimal"},
      {u"relp://127.1", "it has 2 parts"},
      {u"udp://2130706433", "it has 1 part"},
      {u"1.2.3.4.5", "it has 5 parts"},
      {u"256.0.0.1", "256 is more than 255"},
      {u"1.2.3.1000", "1000 is more than 255"},
      {u"127.0.0.1.", "it has an empty part"},
      {u"..", "it has an empty part"},
      {u"::ffff:127.0.0.010", "more than one colon"},
  };
  for (const auto& c : cases) {
    try {
      ParseDestination(c.text, {});
      ADD_FAILURE() << "accepted " << EncodeUtf8(c.text);
    } catch (const Failure& failure) {
      // The caller's mistake, refused as a command line is.
      EXPECT_EQ(failure.kind(), FailureKind::kInvalidArgument) << failure.what();
      const std::string description = failure.what();
      EXPECT_NE(description.find(Quoted(EncodeUtf8(c.text))), std::string::npos) << description;
      EXPECT_EQ(description.find('\n'), std::string::npos) << description;
      EXPECT_NE(description.find(c.why), std::string::npos) << description;
    }
  }
}

TEST(ParseDestination, ALocalSocketWithoutAnAbsolutePathIsRefused) {
  const struct {
    std::u16string text;
    const char* why;
  } cases[] = {
      {u"unix:", "the socket's path is empty"},
      {u"unix:dev/log", "the socket's path is not absolute"},
      {u"unix:./log", "the socket's path is not absolute"},
      {u"unix:514", "the socket's path is not absolute"},
      {u"Unix:~/log", "the socket's path is not absolute"},
  };
  // The path is told malformed before any word of the system's local sockets.
  const DestinationRules everyRules[] = {
      {514, false, true}, {514, true, true}, {514, false, false}, {514, true, false}};
  for (const auto& c : cases) {
    for (const DestinationRules& rules : everyRules) {
      try {
        ParseDestination(c.text, rules);
        ADD_FAILURE() << "accepted " << EncodeUtf8(c.text);
      } catch (const Failure& failure) {
        EXPECT_EQ(failure.what(),
                  "invalid destination " + Quoted(EncodeUtf8(c.text)) + ": " + c.why);
        EXPECT_EQ(failure.kind(), FailureKind::kInvalidArgument);
      }
    }
  }
}

TEST(ParseDestination, WithoutLocalSocketsEveryWellFormedUnixDestinationIsRefused) {
  for (const std::u16string text : {u"unix:/dev/log", u"UNIX:/run/systemd/journal/syslog"}) {
    try {
      ParseDestination(text, {514, false, false});
      ADD_FAILURE() << "accepted " << EncodeUtf8(text);
    } catch (const Failure& failure) {
      EXPECT_EQ(failure.what(), "invalid destination " + Quoted(EncodeUtf8(text)) +
                                    ": unix: is a Linux destination");
      EXPECT_EQ(failure.kind(), FailureKind::kInvalidArgument);
    }
  }
  // Every other scheme reads as it does anywhere.
  EXPECT_EQ(ParseDestination(u"tcp://[::1]", {514, false, false}),
            (Destination{TransportKind::kTcp, "::1", 514}));
}

}  // namespace
}  // namespace korvane
