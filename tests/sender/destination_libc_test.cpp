// The destination's hosts against the C library's own address parsers, asked at test time on
// the same texts: what the program takes for an IPv4 address is exactly what the strict parser
// takes, every reader reads it as the same address, and nothing that a reader would take for
// an address goes on as a name.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "base/failure.h"
#include "base/host_text.h"
#include "base/unicode.h"
#include "sender/destination.h"
#include "tests/sender/dotted_hosts.h"

namespace korvane {
namespace {

// What the C library makes of a host.
struct LibcReading {
  bool strict = false;                // inet_pton(AF_INET): dotted decimal only
  std::optional<std::string> aton;    // inet_aton, in dotted decimal
  std::optional<std::string> numeric; // getaddrinfo with AI_NUMERICHOST, in its text form
};

LibcReading Read(const std::string& host) {
  LibcReading reading;
  in_addr address{};
  reading.strict = inet_pton(AF_INET, host.c_str(), &address) == 1;
  if (inet_aton(host.c_str(), &address) != 0) reading.aton = inet_ntoa(address);
  addrinfo hints{};
  hints.ai_flags = AI_NUMERICHOST;
  hints.ai_family = AF_UNSPEC;
  addrinfo* found = nullptr;
  if (getaddrinfo(host.c_str(), nullptr, &hints, &found) == 0) {
    char text[INET6_ADDRSTRLEN] = {};
    if (found->ai_family == AF_INET) {
      inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr, text,
                sizeof text);
    } else {
      inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6*>(found->ai_addr)->sin6_addr, text,
                sizeof text);
    }
    reading.numeric = text;
    freeaddrinfo(found);
  }
  return reading;
}

// Hosts built from parts that readers treat differently: leading zeros, hexadecimal, values
// past a byte, empty parts, and parts that make a name.
std::vector<std::string> Hosts() {
  const std::vector<std::string> parts = {"0",    "1",    "00",   "08",  "010", "0177",
                                          "127",  "255",  "256",  "0x",  "0x7f", "0XfF",
                                          "0x100", "7f",  "",     "a1"};
  std::vector<std::string> hosts = DottedHosts(parts);
  for (const char* more : {"2130706433", "4294967295", "4294967296", "0x7f000001", "127.0.0.1.",
                           "1.2.3.4.5", "0x7f.0x0.0x0.0x1.0", "1.2.3.04", "01.2.3.4"}) {
    hosts.push_back(more);
  }
  return hosts;
}

TEST(ParseDestinationAgainstTheCLibrary, AnAddressMeansOneThingToEveryReader) {
  int addresses = 0;
  int names = 0;
  int refused = 0;
  for (const std::string& host : Hosts()) {
    SCOPED_TRACE(host);
    const LibcReading libc = Read(host);
    // Only dotted decimal counts as an address, exactly as the strict parser has it.
    EXPECT_EQ(IsIpv4Literal(DecodeUtf8(host)), libc.strict);
    std::optional<Destination> destination;
    std::string why;
    try {
      destination = ParseDestination(DecodeUtf8("tls://" + host), {});
    } catch (const Failure& failure) {
      EXPECT_EQ(failure.kind(), FailureKind::kInvalidArgument);
      why = failure.what();
    }
    if (destination && libc.strict) {
      ++addresses;
      // Connected to and checked against the same address.
      EXPECT_EQ(libc.aton, host);
      EXPECT_EQ(libc.numeric, host);
    } else if (destination) {
      ++names;
      // A name: no reader takes it for an address.
      EXPECT_EQ(libc.aton, std::nullopt);
      EXPECT_EQ(libc.numeric, std::nullopt);
    } else {
      ++refused;
      EXPECT_FALSE(libc.strict);
      // Refused for looking like an address: each part is a number as C writes one (which
      // is what the readers look for), and so is every host a reader takes for an address.
      static const std::regex kNumericParts(
          "((0[xX][0-9a-fA-F]*)|[0-9]*)(\\.((0[xX][0-9a-fA-F]*)|[0-9]*))*");
      if (!host.empty()) {
        EXPECT_NE(why.find("is no IPv4 address"), std::string::npos) << why;
        EXPECT_TRUE(std::regex_match(host, kNumericParts)) << why;
      }
    }
  }
  // Each verdict is met often enough for the comparison to mean something.
  EXPECT_GT(addresses, 100);
  EXPECT_GT(names, 1000);
  EXPECT_GT(refused, 1000);
}

// IPv6 texts of every count of groups around eight, the gap at each place or none, with an
// IPv4 address as the last 32 bits or without.
std::vector<std::string> Ipv6Texts() {
  std::vector<std::string> texts;
  for (const bool ipv4 : {false, true}) {
    for (int groups = 0; groups <= 9; ++groups) {
      std::vector<std::string> parts;
      for (int i = 1; i <= groups; ++i) parts.push_back(std::to_string(i));
      if (ipv4) parts.push_back("1.2.3.4");
      const auto joined = [&](std::size_t from, std::size_t to) {
        std::string text;
        for (std::size_t i = from; i < to; ++i) text += (i > from ? ":" : "") + parts[i];
        return text;
      };
      if (!parts.empty()) texts.push_back(joined(0, parts.size()));
      for (std::size_t gap = 0; gap <= parts.size(); ++gap) {
        texts.push_back(joined(0, gap) + "::" + joined(gap, parts.size()));
      }
    }
  }
  return texts;
}

TEST(ParseDestinationAgainstTheCLibrary, AnIpv6AddressIsWhatTheStrictParserTakes) {
  // Its groups counted as the strict parser counts them, and an IPv4 address inside it in
  // dotted decimal too; one that the parser refuses never goes on to the resolver as a name.
  std::vector<std::string> hosts = {"::ffff:127.0.0.1", "::ffff:127.0.0.010", "::ffff:127.1",
                                    "::ffff:0x7f.0.0.1", "::1.2.3.4", "1:2:3:4:5:6:1.2.3.4",
                                    "1:2:3:4:5:6:7:1.2.3.4", "::ffff:256.0.0.1",
                                    "::ffff:01.2.3.4"};
  const std::vector<std::string> generated = Ipv6Texts();
  hosts.insert(hosts.end(), generated.begin(), generated.end());
  int addresses = 0;
  for (const std::string& host : hosts) {
    SCOPED_TRACE(host);
    in6_addr address{};
    const bool strict = inet_pton(AF_INET6, host.c_str(), &address) == 1;
    addresses += strict;
    EXPECT_EQ(IsIpv6Literal(DecodeUtf8(host)), strict);
    for (const std::string& destination : {host, "[" + host + "]:514"}) {
      bool parsed = true;
      try {
        EXPECT_EQ(ParseDestination(DecodeUtf8("tcp://" + destination), {}).host, host);
      } catch (const Failure& failure) {
        EXPECT_EQ(failure.kind(), FailureKind::kInvalidArgument);
        parsed = false;
      }
      // A bare text of one colon is a host and a port, not an address.
      if (std::count(destination.begin(), destination.end(), ':') > 1) {
        EXPECT_EQ(parsed, strict) << destination;
      }
    }
  }
  // Both verdicts are met often enough for the comparison to mean something.
  EXPECT_GT(addresses, 30);
  EXPECT_GT(static_cast<int>(hosts.size()) - addresses, 30);
}

}  // namespace
}  // namespace korvane
