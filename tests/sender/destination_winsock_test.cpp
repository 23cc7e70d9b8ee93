// The destination's hosts against Winsock's own address parsers, asked at test time on the same
// texts: what the program takes for an IPv4 address is exactly what the strict parser takes,
// and nothing that Winsock would read as an address goes on as a name.

#include <winsock2.h>
// After winsock2.h, which it builds on.
#include <ws2tcpip.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "base/failure.h"
#include "base/host_text.h"
#include "base/unicode.h"
#include "sender/destination.h"
#include "tests/sender/dotted_hosts.h"

namespace korvane {
namespace {

struct WinsockReading {
  bool strict = false;                 // InetPton(AF_INET)
  std::optional<std::string> numeric;  // getaddrinfo with AI_NUMERICHOST, as text
};

WinsockReading Read(const std::string& host) {
  WinsockReading reading;
  IN_ADDR address{};
  reading.strict = InetPtonA(AF_INET, host.c_str(), &address) == 1;
  addrinfo hints{};
  hints.ai_flags = AI_NUMERICHOST;
  hints.ai_family = AF_UNSPEC;
  addrinfo* found = nullptr;
  if (getaddrinfo(host.c_str(), nullptr, &hints, &found) == 0) {
    char text[INET6_ADDRSTRLEN] = {};
    DWORD size = sizeof text;
    WSAAddressToStringA(found->ai_addr, static_cast<DWORD>(found->ai_addrlen), nullptr, text,
                        &size);
    reading.numeric = text;
    freeaddrinfo(found);
  }
  return reading;
}

TEST(ParseDestinationAgainstWinsock, AnAddressMeansOneThingToEveryReader) {
  WSADATA data{};
  ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &data), 0);
  const std::vector<std::string> parts = {"0",  "1",    "010", "127", "255", "256",
                                          "0x", "0x7f", "7f",  "",    "a1"};
  const std::vector<std::string> hosts = DottedHosts(parts);
  int addresses = 0;
  int names = 0;
  for (const std::string& host : hosts) {
    SCOPED_TRACE(host);
    const WinsockReading winsock = Read(host);
    EXPECT_EQ(IsIpv4Literal(DecodeUtf8(host)), winsock.strict);
    bool accepted = true;
    try {
      ParseDestination(DecodeUtf8("tls://" + host), {});
    } catch (const Failure& failure) {
      EXPECT_EQ(failure.kind(), FailureKind::kInvalidArgument);
      accepted = false;
    }
    if (accepted && winsock.strict) {
      ++addresses;
      EXPECT_EQ(winsock.numeric, host);
    } else if (accepted) {
      ++names;
      EXPECT_EQ(winsock.numeric, std::nullopt);
    } else {
      EXPECT_FALSE(winsock.strict);
    }
  }
  EXPECT_GT(addresses, 50);
  EXPECT_GT(names, 1000);
  WSACleanup();
}

}  // namespace
}  // namespace korvane
