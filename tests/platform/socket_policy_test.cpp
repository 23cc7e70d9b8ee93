#include "platform/socket_policy.h"

#include <gtest/gtest.h>

#include <thread>

namespace korvane {
namespace {

using std::chrono::milliseconds;

// What a fake address does when connected to.
enum class Outcome { kAccept, kRefuse, kSilent, kRefuseBroadcast, kUnreachable };

// Records what it sends; an address that answers unreachable takes nothing.
class FakeDatagram final : public SystemDatagram {
 public:
  FakeDatagram(int address, bool unreachable, std::vector<std::pair<int, std::string>>& sent)
      : address_(address), unreachable_(unreachable), sent_(sent) {}
  bool Send(std::string_view datagram, SocketError& error) override {
    if (unreachable_) {
      error.why = "Connection refused";
      error.unreachable = true;
      return false;
    }
    sent_.emplace_back(address_, datagram);
    return true;
  }

 private:
  int address_;
  bool unreachable_;
  std::vector<std::pair<int, std::string>>& sent_;
};
class NullStream final : public StreamConnection {
 public:
  void SendAndFinish(std::string_view, milliseconds) override {}
};

// Addresses are told apart by their family field, which holds their index here.
class FakeSockets final : public SocketSystem {
 public:
  std::vector<SocketAddress> Resolve(const std::string&, std::uint16_t, SocketKind, bool,
                                     const Deadline&, SocketError& error) override {
    if (outcomes.empty()) error.why = "Name or service not known";
    error.timedOut = resolutionTimesOut;
    if (resolutionTimesOut) return {};
    std::vector<SocketAddress> addresses(outcomes.size());
    for (std::size_t i = 0; i < addresses.size(); ++i) addresses[i].family = static_cast<int>(i);
    return addresses;
  }

  std::unique_ptr<SystemDatagram> ConnectDatagram(const SocketAddress& address, std::uint16_t,
                                                  bool allowBroadcast,
                                                  SocketError& error) override {
    tried.push_back({address.family, allowBroadcast, milliseconds(0)});
    const Outcome outcome = outcomes[static_cast<std::size_t>(address.family)];
    if (outcome == Outcome::kAccept || outcome == Outcome::kUnreachable ||
        (outcome == Outcome::kRefuseBroadcast && allowBroadcast)) {
      return std::make_unique<FakeDatagram>(address.family, outcome == Outcome::kUnreachable, sent);
    }
    error.why = outcome == Outcome::kRefuseBroadcast ? "Permission denied" : "Connection refused";
    error.broadcastRefused = outcome == Outcome::kRefuseBroadcast;
    return nullptr;
  }

  std::string AsciiName(const std::string& name, SocketError& error) override {
    if (name ==
        "b\xC3\xBC"
        "cher.example")
      return "xn--bcher-kva.example";
    error.why = "string contains a disallowed character";
    return {};
  }

  std::unique_ptr<StreamConnection> ConnectStream(const SocketAddress& address, const std::string&,
                                                  const PeerName& peer, const StreamOptions&,
                                                  const Deadline& connect, const Deadline&,
                                                  SocketError& error) override {
    tried.push_back({address.family, false, connect.Left()});
    peers.push_back(peer);
    switch (outcomes[static_cast<std::size_t>(address.family)]) {
      case Outcome::kAccept:
        return std::make_unique<NullStream>();
      case Outcome::kSilent:
        while (!connect.Passed()) std::this_thread::sleep_until(connect.end());
        error.timedOut = true;
        return nullptr;
      default:
        error.why = "Connection refused";
        return nullptr;
    }
  }

  std::string HostName() override { return "buildhost"; }

  struct Attempt {
    int address;
    bool broadcast;
    milliseconds limit;
  };
  std::vector<Outcome> outcomes;
  bool resolutionTimesOut = false;
  std::vector<Attempt> tried;
  std::vector<std::pair<int, std::string>> sent;
  std::vector<PeerName> peers;
};

std::vector<int> Addresses(const FakeSockets& sockets) {
  std::vector<int> order;
  for (const auto& attempt : sockets.tried) order.push_back(attempt.address);
  return order;
}

std::string FailureOf(const std::function<void()>& run) {
  try {
    run();
  } catch (const Failure& failure) {
    return failure.what();
  }
  return "no failure";
}

TEST(SocketPolicy, StreamsTryEachAddressInTurnUntilOneTakesIt) {
  const struct {
    std::vector<Outcome> outcomes;
    std::vector<int> tried;
    std::string failure;
  } cases[] = {
      {{Outcome::kAccept, Outcome::kAccept}, {0}, "no failure"},
      {{Outcome::kRefuse, Outcome::kRefuse, Outcome::kAccept}, {0, 1, 2}, "no failure"},
      {{Outcome::kRefuse, Outcome::kRefuse},
       {0, 1},
       "cannot connect to \"h\" port 514: Connection refused"},
      {{}, {}, "cannot resolve host \"h\": Name or service not known"},
  };
  for (const auto& c : cases) {
    FakeSockets sockets;
    sockets.outcomes = c.outcomes;
    SocketNetwork network(sockets);
    EXPECT_EQ(FailureOf([&] { network.ConnectStream("h", 514, StreamOptions{}); }), c.failure);
    EXPECT_EQ(Addresses(sockets), c.tried);
  }
}

TEST(SocketPolicy, AResolutionThatRunsOutSaysSo) {
  FakeSockets sockets;
  sockets.resolutionTimesOut = true;
  SocketNetwork network(sockets);
  EXPECT_EQ(FailureOf([&] { network.ConnectStream("h", 514, StreamOptions{}); }),
            "cannot resolve host \"h\": timed out after 5000 ms");
  EXPECT_EQ(FailureOf([&] { network.ConnectUdp("h", 514, 0, milliseconds(5000)); }),
            "cannot resolve host \"h\": timed out after 5000 ms");
}

TEST(SocketPolicy, TheOnlyAddressHasTheWholeStep) {
  FakeSockets sockets;
  sockets.outcomes = {Outcome::kSilent};
  SocketNetwork network(sockets);
  StreamOptions options;
  options.budget = milliseconds(60);
  options.perAddress = milliseconds(20);
  EXPECT_EQ(FailureOf([&] { network.ConnectStream("h", 514, options); }),
            "cannot connect to \"h\" port 514: timed out after 60 ms");
  ASSERT_EQ(sockets.tried.size(), 1u);
  EXPECT_GT(sockets.tried[0].limit, milliseconds(50));
}

TEST(SocketPolicy, EachAddressGetsItsShareAndTheStepItsBound) {
  FakeSockets sockets;
  sockets.outcomes = {Outcome::kSilent, Outcome::kSilent, Outcome::kSilent, Outcome::kSilent};
  SocketNetwork network(sockets);
  StreamOptions options;
  options.budget = milliseconds(60);
  options.perAddress = milliseconds(40);
  const auto start = SteadyClock::now();
  EXPECT_EQ(FailureOf([&] { network.ConnectStream("h", 514, options); }),
            "cannot connect to \"h\" port 514: timed out after 60 ms");
  EXPECT_LT(SteadyClock::now() - start, milliseconds(200));
  // The first address gets its share, the second what is left of the step, the third none.
  ASSERT_EQ(Addresses(sockets), (std::vector<int>{0, 1}));
  EXPECT_EQ(sockets.tried[0].limit, milliseconds(40));
  EXPECT_LE(sockets.tried[1].limit, milliseconds(20));
}

TEST(SocketPolicy, DatagramsTryEachAddressAndAskForBroadcastOnlyWhenRefusedIt) {
  FakeSockets sockets;
  sockets.outcomes = {Outcome::kRefuse, Outcome::kRefuseBroadcast};
  SocketNetwork network(sockets);
  EXPECT_NE(network.ConnectUdp("h", 514, 0, milliseconds(5000)), nullptr);
  ASSERT_EQ(sockets.tried.size(), 3u);
  EXPECT_EQ((std::pair{sockets.tried[0].address, sockets.tried[0].broadcast}),
            (std::pair{0, false}));
  EXPECT_EQ((std::pair{sockets.tried[1].address, sockets.tried[1].broadcast}),
            (std::pair{1, false}));
  EXPECT_EQ((std::pair{sockets.tried[2].address, sockets.tried[2].broadcast}),
            (std::pair{1, true}));
}

TEST(SocketPolicy, ADatagramThatIsUnreachableAtOneAddressGoesToTheNext) {
  const struct {
    std::vector<Outcome> outcomes;
    std::vector<std::pair<int, std::string>> sent;
    std::string failure;
  } cases[] = {
      {{Outcome::kUnreachable, Outcome::kAccept}, {{1, "m"}}, "no failure"},
      {{Outcome::kUnreachable, Outcome::kRefuse, Outcome::kAccept}, {{2, "m"}}, "no failure"},
      {{Outcome::kUnreachable, Outcome::kUnreachable},
       {},
       "cannot send to \"h\": Connection refused"},
  };
  for (const auto& c : cases) {
    FakeSockets sockets;
    sockets.outcomes = c.outcomes;
    SocketNetwork network(sockets);
    const auto socket = network.ConnectUdp("h", 514, 0, milliseconds(5000));
    EXPECT_EQ(FailureOf([&] { socket->Send("m"); }), c.failure);
    EXPECT_EQ(sockets.sent, c.sent);
  }
}

TEST(SocketPolicy, WhatTheEndOfAStreamShows) {
  StreamEnding clean;
  clean.closedInTurn = true;
  clean.allAcknowledged = true;
  StreamEnding unknownAcks = clean;
  unknownAcks.allAcknowledged.reset();
  StreamEnding unacknowledged = clean;
  unacknowledged.allAcknowledged = false;
  StreamEnding resetOnly;
  resetOnly.reset = "Connection reset by peer";
  StreamEnding endThenReset = clean;
  endThenReset.reset = "Broken pipe";
  StreamEnding answered;
  answered.answered = true;
  StreamEnding silent;
  silent.timedOut = true;
  const std::string prefix = "not confirmed: \"h\" ";
  const struct {
    const char* what;
    StreamEnding ending;
    bool tls;
    std::string failure;
  } cases[] = {
      {"clean close", clean, false, "no failure"},
      {"clean close, TLS", clean, true, "no failure"},
      {"acknowledgements unknown", unknownAcks, false, "no failure"},
      {"not all acknowledged", unacknowledged, false,
       prefix + "closed without acknowledging the message within 5000 ms"},
      {"reset", resetOnly, false, prefix + "reset the connection: Connection reset by peer"},
      // The receiver read the frame and left the close_notify unread.
      {"reset, TLS", resetOnly, true, "no failure"},
      {"end, then reset", endThenReset, false, prefix + "reset the connection: Broken pipe"},
      {"end, then reset, TLS", endThenReset, true, prefix + "reset the connection: Broken pipe"},
      {"answered", answered, false, prefix + "answered with data: it does not take plain syslog"},
      {"answered, TLS", answered, true, prefix + "answered with data after the message"},
      {"silent", silent, true, prefix + "did not close the connection within 5000 ms"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FailureOf([&] { ConfirmTaken("h", c.ending, c.tls, milliseconds(5000)); }), c.failure)
        << c.what;
  }
}

TEST(SocketPolicy, WhatACertificateMustName) {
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
  EXPECT_EQ(FailureOf([&] {
              NameOfPeer(
                  "b\xE2\x98\x83"
                  "d",
                  sockets);
            }),
            "cannot resolve host \"b\xE2\x98\x83"
            "d\": not a valid internationalised name: string "
            "contains a disallowed character");
}

TEST(SocketPolicy, CertificateNamesAsRfc6125HasThem) {
  const struct {
    const char* pattern;
    const char* name;
    bool matches;
  } cases[] = {
      {"loghost.example", "loghost.example", true},
      {"LogHost.Example", "loghost.EXAMPLE", true},
      {"loghost.example", "other.example", false},
      {"*.example.com", "a.example.com", true},
      {"*.example.com", "a.b.example.com", false},  // one label only
      {"*.example.com", "example.com", false},
      {"*.com", "example.com", false},  // two labels after the wildcard at least
      {"a*.example.com", "ab.example.com", false},  // no partial wildcards
      {"*a.example.com", "ba.example.com", false},
      {"a.*.example.com", "a.b.example.com", false},
      {"*.example.com", ".example.com", false},
      {"", "loghost", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CertificateNameMatches(c.pattern, c.name), c.matches) << c.pattern << " " << c.name;
  }
}

}  // namespace
}  // namespace korvane
