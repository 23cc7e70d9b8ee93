#include "sender/connector.h"

#include <gtest/gtest.h>

#include <deque>

#include "tests/fakes.h"

namespace korvane {
namespace {

using std::chrono::milliseconds;

// The bounds a run gives a stream.
const StreamOptions kOptions{false, 0, milliseconds(5000), milliseconds(2000)};

using fakes::Attempt;
using fakes::FakeSockets;
using fakes::Outcome;

std::vector<int> Addresses(const FakeSockets& sockets) {
  std::vector<int> order;
  for (const auto& attempt : sockets.tried) order.push_back(attempt.address);
  return order;
}

using fakes::ConnectFailureOf;

TEST(Connector, StreamsTryEachAddressInTurnUntilOneTakesIt) {
  const struct {
    std::vector<Outcome> outcomes;
    std::vector<int> tried;
    std::string failure;
  } cases[] = {
      {{Outcome::kAccept, Outcome::kAccept}, {0}, "no failure"},
      {{Outcome::kRefuse, Outcome::kRefuse, Outcome::kAccept}, {0, 1, 2}, "no failure"},
      {{Outcome::kRefuse, Outcome::kRefuse}, {0, 1}, "connect: Connection refused"},
      {{}, {}, "resolve: Name or service not known"},
  };
  for (const auto& c : cases) {
    FakeSockets sockets;
    sockets.outcomes = c.outcomes;
    SocketNetwork network(sockets, sockets.waits, sockets.clock);
    EXPECT_EQ(ConnectFailureOf([&] { network.StartStream("h", 514, kOptions)->Finish(); }),
              c.failure);
    EXPECT_EQ(Addresses(sockets), c.tried);
  }
}

TEST(Connector, AResolutionThatRunsOutSaysSo) {
  FakeSockets sockets;
  sockets.resolutionTimesOut = true;
  SocketNetwork network(sockets, sockets.waits, sockets.clock);
  EXPECT_EQ(ConnectFailureOf([&] { network.StartStream("h", 514, kOptions)->Finish(); }),
            "resolve: timed out after 5000 ms");
  EXPECT_EQ(ConnectFailureOf([&] { network.StartUdp("h", 514, 0, milliseconds(5000))->Finish(); }),
            "resolve: timed out after 5000 ms");
}

TEST(Connector, TheOnlyAddressHasTheWholeStep) {
  FakeSockets sockets;
  sockets.outcomes = {Outcome::kSilent};
  SocketNetwork network(sockets, sockets.waits, sockets.clock);
  StreamOptions options;
  options.budget = milliseconds(60);
  options.perAddress = milliseconds(20);
  EXPECT_EQ(ConnectFailureOf([&] { network.StartStream("h", 514, options)->Finish(); }),
            "connect: timed out after 60 ms");
  ASSERT_EQ(sockets.tried.size(), 1u);
  EXPECT_EQ(sockets.FirstWaitFor(0), milliseconds(60));
}

TEST(Connector, EachAddressGetsItsShareAndTheStepItsBound) {
  FakeSockets sockets;
  sockets.outcomes = {Outcome::kSilent, Outcome::kSilent, Outcome::kSilent, Outcome::kSilent};
  SocketNetwork network(sockets, sockets.waits, sockets.clock);
  StreamOptions options;
  options.budget = milliseconds(60);
  options.perAddress = milliseconds(40);
  const auto start = sockets.clock.Now();
  EXPECT_EQ(ConnectFailureOf([&] { network.StartStream("h", 514, options)->Finish(); }),
            "connect: timed out after 60 ms");
  EXPECT_EQ(sockets.clock.Now() - start, milliseconds(60));
  // The first address gets its share, the second what is left of the step, the third none.
  ASSERT_EQ(Addresses(sockets), (std::vector<int>{0, 1}));
  EXPECT_EQ(sockets.FirstWaitFor(0), milliseconds(40));
  EXPECT_EQ(sockets.FirstWaitFor(1), milliseconds(20));
}

TEST(Connector, AConnectionGoesOnOnlyWhenAdvancedAndNeverWaitsThere) {
  FakeSockets sockets;
  sockets.outcomes = {Outcome::kRefuseLate, Outcome::kLate};
  SocketNetwork network(sockets, sockets.waits, sockets.clock);
  const auto start = sockets.clock.Now();
  const auto pending = network.StartStream("h", 514, kOptions);
  EXPECT_TRUE(sockets.tried.empty()) << "the lookup is not looked at before the first turn";
  // Turn 1: the first address waits; 2: it refuses and the second starts; 3: the second
  // waits; 4: it takes the connection.
  std::vector<bool> turns;
  for (int turn = 0; turn < 5; ++turn) turns.push_back(pending->Advance());
  EXPECT_EQ(turns, (std::vector<bool>{false, false, false, true, true}));
  EXPECT_EQ(Addresses(sockets), (std::vector<int>{0, 1}));
  EXPECT_NE(pending->Take(), nullptr);
  EXPECT_EQ(sockets.clock.Now(), start) << "nothing waited";
  // Once taken, nothing is made again and nothing is left.
  EXPECT_TRUE(pending->Advance());
  EXPECT_EQ(fakes::FailureOf([&] { pending->Take(); }), "the connection has already been taken");
  EXPECT_EQ(Addresses(sockets), (std::vector<int>{0, 1}));
}

TEST(Connector, AFailureFoundOnATurnIsHeldForFinish) {
  FakeSockets sockets;
  sockets.outcomes = {Outcome::kRefuse};
  SocketNetwork network(sockets, sockets.waits, sockets.clock);
  const auto pending = network.StartStream("h", 514, kOptions);
  EXPECT_TRUE(pending->Advance());
  EXPECT_TRUE(pending->Advance());
  EXPECT_EQ(ConnectFailureOf([&] { pending->Finish(); }), "connect: Connection refused");
}

TEST(Connector, ANameThatCannotBeLookedUpIsHeldForEveryFinishOfEitherKind) {
  FakeSockets sockets;
  SocketNetwork network(sockets, sockets.waits, sockets.clock);
  const std::string bad = "b\xE2\x98\x83"
                          "d";
  const std::string why =
      "resolve: not a valid internationalised name: string contains a disallowed character";
  const auto stream = network.StartStream(bad, 514, kOptions);
  const auto datagram = network.StartUdp(bad, 514, 0, milliseconds(5000));
  EXPECT_TRUE(stream->Advance());
  EXPECT_TRUE(datagram->Advance());
  for (int call = 0; call < 2; ++call) {
    EXPECT_EQ(ConnectFailureOf([&] { stream->Finish(); }), why);
    EXPECT_EQ(ConnectFailureOf([&] { stream->Take(); }), why);
    EXPECT_EQ(ConnectFailureOf([&] { datagram->Finish(); }), why);
  }
  EXPECT_TRUE(sockets.tried.empty());
}

TEST(Connector, AHandshakeHasWhatIsLeftOfTheStep) {
  FakeSockets sockets;
  sockets.outcomes = {Outcome::kSilentHandshake, Outcome::kAccept};
  SocketNetwork network(sockets, sockets.waits, sockets.clock);
  StreamOptions options;
  options.tls = true;
  options.budget = milliseconds(60);
  options.perAddress = milliseconds(20);
  const auto start = sockets.clock.Now();
  // A receiver that connects and never answers the handshake fails the step; the next
  // address is not tried, as a certificate or protocol failure would not be either.
  EXPECT_EQ(ConnectFailureOf([&] { network.StartStream("h", 514, options)->Finish(); }),
            "handshake timed out: timed out after 60 ms");
  EXPECT_EQ(sockets.clock.Now() - start, milliseconds(60));
  EXPECT_EQ(Addresses(sockets), (std::vector<int>{0}));
}

TEST(Connector, ATlsRequestIsDecidedOnceForEitherHalf) {
  // What the half is asked to check and send: the name among DNS names and as SNI, or the
  // address among IP addresses and no SNI; TLS 1.2 at the least, no fetch, no client
  // certificate.
  const struct {
    std::string host;
    std::string verify;
    bool address;
    std::string serverName;
  } cases[] = {
      {"loghost", "loghost", false, "loghost"},
      {"loghost.", "loghost", false, "loghost"},
      {"127.0.0.1", "127.0.0.1", true, ""},
      {"fe80::1%lo", "fe80::1", true, ""},
  };
  for (const auto& c : cases) {
    FakeSockets sockets;
    sockets.outcomes = {Outcome::kAccept};
    SocketNetwork network(sockets, sockets.waits, sockets.clock);
    StreamOptions options = kOptions;
    options.tls = true;
    network.StartStream(c.host, 6514, options)->Finish();
    ASSERT_EQ(sockets.requests.size(), 1u) << c.host;
    const TlsRequest& request = sockets.requests[0];
    EXPECT_EQ((std::tuple{request.verify, request.address, request.serverName, request.floor,
                          request.stapledStatus, request.clientCertificate}),
              (std::tuple{c.verify, c.address, c.serverName, 0x0303, true, false}))
        << c.host;
  }
}

TEST(Connector, DatagramsTryEachAddressAndAskForBroadcastOnlyWhenRefusedIt) {
  FakeSockets sockets;
  sockets.outcomes = {Outcome::kRefuse, Outcome::kRefuseBroadcast};
  SocketNetwork network(sockets, sockets.waits, sockets.clock);
  EXPECT_EQ(ConnectFailureOf([&] { network.StartUdp("h", 514, 0, milliseconds(5000))->Finish(); }),
            "no failure");
  ASSERT_EQ(sockets.tried.size(), 3u);
  EXPECT_EQ((std::pair{sockets.tried[0].address, sockets.tried[0].broadcast}),
            (std::pair{0, false}));
  EXPECT_EQ((std::pair{sockets.tried[1].address, sockets.tried[1].broadcast}),
            (std::pair{1, false}));
  EXPECT_EQ((std::pair{sockets.tried[2].address, sockets.tried[2].broadcast}),
            (std::pair{1, true}));
}

TEST(Connector, ADatagramThatIsUnreachableAtOneAddressGoesToTheNext) {
  const struct {
    std::vector<Outcome> outcomes;
    std::vector<std::pair<int, std::string>> sent;
    std::string failure;
  } cases[] = {
      {{Outcome::kUnreachable, Outcome::kAccept}, {{1, "m"}}, "no failure"},
      {{Outcome::kUnreachable, Outcome::kRefuse, Outcome::kAccept}, {{2, "m"}}, "no failure"},
      {{Outcome::kUnreachable, Outcome::kUnreachable}, {}, "Connection refused"},
  };
  for (const auto& c : cases) {
    FakeSockets sockets;
    sockets.outcomes = c.outcomes;
    SocketNetwork network(sockets, sockets.waits, sockets.clock);
    const auto pending = network.StartUdp("h", 514, 0, milliseconds(5000));
    std::string why;
    EXPECT_EQ(pending->Finish().Send("m", why) ? "no failure" : why, c.failure);
    EXPECT_EQ(sockets.sent, c.sent);
  }
}

TEST(Connector, WhatACertificateMustName) {
  const struct {
    std::string host;
    std::string connect;
    std::string verify;
    bool address;
  } cases[] = {
      {"loghost", "loghost", "loghost", false},
      {"127.0.0.1", "127.0.0.1", "127.0.0.1", true},
      {"::1", "::1", "::1", true},
      // The zone is for connecting; a certificate names no zone.
      {"fe80::1%lo", "fe80::1%lo", "fe80::1", true},
      // One trailing dot makes the name absolute for the resolver; certificates and SNI
      // name it without.
      {"localhost.", "localhost.", "localhost", false},
      {"b\xC3\xBC"
       "cher.example",
       "xn--bcher-kva.example", "xn--bcher-kva.example", false},
  };
  FakeSockets sockets;
  for (const auto& c : cases) {
    const PeerName peer = NameOfPeer(c.host, sockets);
    EXPECT_EQ((std::tuple{peer.connect, peer.verify, peer.address}),
              (std::tuple{c.connect, c.verify, c.address}))
        << c.host;
  }
  EXPECT_EQ(ConnectFailureOf([&] {
              NameOfPeer(
                  "b\xE2\x98\x83"
                  "d",
                  sockets);
            }),
            "resolve: not a valid internationalised name: string contains a disallowed "
            "character");
}

}  // namespace
}  // namespace korvane
