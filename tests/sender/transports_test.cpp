// The three transports over fake sockets: what each makes of the receiver, through the
// transport itself.

#include <gtest/gtest.h>

#include "sender/stream_framing.h"
#include "sender/relp.h"
#include "sender/relp_transport.h"
#include "sender/stream_transport.h"
#include "sender/udp_transport.h"
#include "tests/fakes.h"

namespace korvane {
namespace {

using fakes::FailureOf;
using fakes::FakeNetwork;
using fakes::ScriptedPipe;
using std::chrono::milliseconds;
using Step = ScriptedPipe::Step;

const Step kNothing{Received::kNothing, {}};
const Step kEnd{Received::kEnd, {}};
const Step kCloseNotify{Received::kCloseNotify, {}};
const Step kReset{Received::kReset, "Connection reset by peer"};

const std::string kNotSent = "cannot send to \"h\": ";
const std::string kNotConfirmed = "not confirmed: \"h\" ";

TEST(UdpTransport, ADatagramTheSystemRefusesIsNotSent) {
  FakeNetwork network;
  UdpTransport udp(network, Destination{TransportKind::kUdp, "h", 514}, 0);
  udp.Finish();
  udp.Send("m");
  network.failSend = true;
  EXPECT_EQ(FailureOf([&] { udp.Send("m"); }), kNotSent + "Connection refused");
  EXPECT_EQ(network.datagrams, std::vector<std::string>{"m"});
}

TEST(StreamTransport, TheMessageIsSentOnlyWhenTheReceiverReadsUpToOurEnd) {
  const struct {
    const char* what;
    TransportKind kind;
    std::vector<Step> after;
    std::optional<std::size_t> unacknowledged;
    std::string failure;
  } cases[] = {
      {"end", TransportKind::kTcp, {kEnd}, 0, "no failure"},
      {"close_notify, end", TransportKind::kTls, {kCloseNotify, kEnd}, 0, "no failure"},
      {"end before ours was taken", TransportKind::kTcp, {kEnd}, 2,
       kNotConfirmed + "closed its side before it had taken the whole message (2 octets not taken)"},
      {"reset, TLS", TransportKind::kTls, {kReset}, 0,
       kNotConfirmed + "reset the connection: Connection reset by peer"},
      {"close_notify, then nothing", TransportKind::kTls, {kCloseNotify, kNothing}, 0,
       kNotConfirmed + "did not close the connection within 5000 ms"},
  };
  for (const auto& c : cases) {
    FakeNetwork network;
    ScriptedPipe pipe;
    pipe.reads = {kNothing};
    pipe.reads.insert(pipe.reads.end(), c.after.begin(), c.after.end());
    pipe.unacknowledged = c.unacknowledged;
    network.scripted = &pipe;
    StreamTransport stream(network, Destination{c.kind, "h", 514}, 0);
    const SteadyTime start = network.clock.Now();
    EXPECT_EQ(FailureOf([&] { stream.Send("msg"); }), c.failure) << c.what;
    EXPECT_EQ(pipe.written, FrameOctetCounted("msg")) << c.what;
    EXPECT_LE(network.clock.Now() - start, kSendLimit) << c.what;
    EXPECT_EQ(network.streamOptions.at(0).tls, c.kind == TransportKind::kTls) << c.what;
    EXPECT_EQ(FailureOf([&] { stream.Send("again"); }),
              "the connection has already carried its message")
        << c.what;
  }
}

TEST(StreamTransport, EachFramingCarriesTheMessageAsItsReceiverReadsIt) {
  const struct {
    TransportKind kind;
    StreamFraming framing;
    std::string written;
  } cases[] = {
      {TransportKind::kTcp, StreamFraming::kOctetCounted, "8 a\nb\r\n<c>"},
      {TransportKind::kTls, StreamFraming::kOctetCounted, "8 a\nb\r\n<c>"},
      // One line, whatever the message holds.
      {TransportKind::kTcp, StreamFraming::kLineFeed, "a#012b#015#012<c>\n"},
      {TransportKind::kTls, StreamFraming::kLineFeed, "a#012b#015#012<c>\n"},
  };
  for (const auto& c : cases) {
    FakeNetwork network;
    ScriptedPipe pipe;
    pipe.reads = {kNothing, kEnd};
    network.scripted = &pipe;
    StreamTransport stream(network, Destination{c.kind, "h", 514, c.framing}, 0);
    // The outcome rules are those of every stream: the end in turn makes it sent.
    EXPECT_EQ(FailureOf([&] { stream.Send("a\nb\r\n<c>"); }), "no failure") << c.written;
    EXPECT_EQ(pipe.written, c.written);
    EXPECT_EQ(network.streamOptions.at(0).tls, c.kind == TransportKind::kTls) << c.written;
  }
}

TEST(Transports, ASocketThatCannotBeMadeIsNotSentAndSaysWhereItStopped) {
  using Why = ConnectFailure::Step;
  const std::string tlsRefused = "cannot connect to \"h\": ";
  const struct {
    TransportKind kind;
    std::uint16_t port;
    ConnectFailure refusal;
    std::string failure;
  } cases[] = {
      {TransportKind::kUdp, 514, {Why::kResolve, "Name unknown"},
       "cannot resolve host \"h\": Name unknown"},
      {TransportKind::kUdp, 514, {Why::kConnect, "Network is unreachable"},
       "cannot connect to \"h\" port 514: Network is unreachable"},
      {TransportKind::kTcp, 601, {Why::kConnect, "timed out after 2000 ms"},
       "cannot connect to \"h\" port 601: timed out after 2000 ms"},
      {TransportKind::kRelp, 2514, {Why::kConnect, "Connection refused"},
       "cannot connect to \"h\" port 2514: Connection refused"},
      {TransportKind::kTls, 6514, {Why::kTlsSetup, "out of memory"},
       tlsRefused + "cannot set up TLS: out of memory"},
      {TransportKind::kTls, 6514, {Why::kHandshake, "wrong version number"},
       tlsRefused + "TLS handshake failed: wrong version number"},
      {TransportKind::kTls, 6514, {Why::kHandshakeTimedOut, "timed out after 3000 ms"},
       tlsRefused + "TLS handshake timed out after 3000 ms"},
      {TransportKind::kTls, 6514, {Why::kCertificate, "certificate has expired"},
       tlsRefused + "the server's certificate failed the check: certificate has expired"},
      {TransportKind::kTls, 6514, {Why::kCertificateUnchecked, ""},
       tlsRefused + "cannot check the server's certificate"},
      {TransportKind::kTls, 6514, {Why::kCertificateUnchecked, "Cannot find object or property."},
       tlsRefused + "cannot check the server's certificate: Cannot find object or property."},
      {TransportKind::kTls, 6514, {Why::kNoCertificate, "no certificate"},
       tlsRefused + "the server sent no certificate"},
      {TransportKind::kTls, 6514, {Why::kClientCertificate, ""},
       tlsRefused + "the receiver asks for a client certificate; korvane has none to give"},
  };
  for (const auto& c : cases) {
    FakeNetwork network;
    network.refusal = c.refusal;
    const Destination destination{c.kind, "h", c.port};
    std::unique_ptr<Transport> transport;
    if (c.kind == TransportKind::kUdp) {
      transport = std::make_unique<UdpTransport>(network, destination, 0);
    } else if (c.kind == TransportKind::kRelp) {
      transport = std::make_unique<RelpTransport>(network, destination, 0);
    } else {
      transport = std::make_unique<StreamTransport>(network, destination, 0);
    }
    // Held from the turn that met it for the question, and for the send after it.
    EXPECT_TRUE(transport->Advance()) << c.failure;
    EXPECT_EQ(FailureOf([&] { transport->Finish(); }), c.failure);
    EXPECT_EQ(FailureOf([&] { transport->Send("msg"); }), c.failure);
  }
}

TEST(StreamTransport, AReceiverThatRequiresAClientCertificateAfterTheHandshakeRefusesTheSession) {
  // Over TLS 1.3 the receiver's verdict on the missing certificate comes after our handshake
  // is done: before the message it is not sent, after it not confirmed.
  const std::string why = "the receiver asks for a client certificate; korvane has none to give";
  const Step refused{Received::kCertificateRequired, {}};
  const struct {
    std::vector<Step> reads;
    std::string failure;
  } cases[] = {
      {{refused}, kNotSent + why},
      {{kNothing, refused},
       kNotConfirmed + "sent an alert or a record that cannot be read: " + why},
  };
  for (const auto& c : cases) {
    FakeNetwork network;
    ScriptedPipe pipe;
    pipe.reads.assign(c.reads.begin(), c.reads.end());
    network.scripted = &pipe;
    StreamTransport stream(network, Destination{TransportKind::kTls, "h", 6514}, 0);
    EXPECT_EQ(FailureOf([&] { stream.Send("msg"); }), c.failure);
  }
}

std::string Rsp(std::uint32_t txnr, std::string_view data) {
  return RelpFrame(txnr, "rsp", data);
}

const std::string kOpened = Rsp(1, "200 OK\nrelp_version=0\nrelp_software=t\ncommands=syslog");

TEST(RelpTransport, OnlyTheAnswerToTheMessageMakesItSent) {
  const struct {
    const char* what;
    std::vector<Step> reads;
    std::string failure;
    milliseconds took;
  } cases[] = {
      {"answered, close answered",
       {{Received::kData, kOpened}, kNothing, {Received::kData, Rsp(2, "200 OK")},
        {Received::kData, Rsp(3, "200 OK")}},
       "no failure",
       milliseconds(0)},
      // The close's answer is a courtesy, and has a short bound.
      {"answered, close never answered",
       {{Received::kData, kOpened}, kNothing, {Received::kData, Rsp(2, "200 OK")}, kNothing},
       "no failure",
       milliseconds(500)},
      {"the message's answer before the message",
       {{Received::kData, kOpened + Rsp(2, "200 OK")}, kNothing},
       kNotSent + "the receiver answered transaction 2 before it was sent: a protocol error",
       milliseconds(0)},
      {"refused", {{Received::kData, kOpened}, kNothing, {Received::kData, Rsp(2, "500 full")}},
       kNotSent + "the receiver refused the message: 500 full", milliseconds(0)},
      {"no answer", {{Received::kData, kOpened}, kNothing, kNothing},
       kNotConfirmed + "gave no answer within 5000 ms", milliseconds(5000)},
      {"closed before the answer", {{Received::kData, kOpened}, kNothing, kEnd},
       kNotConfirmed + "closed the connection before its answer", milliseconds(0)},
      {"reset before the answer", {{Received::kData, kOpened}, kNothing, kReset},
       kNotConfirmed + "reset the connection: Connection reset by peer", milliseconds(0)},
      {"closed before the message", {{Received::kData, kOpened}, kEnd},
       kNotSent + "the receiver closed the connection", milliseconds(0)},
  };
  for (const auto& c : cases) {
    FakeNetwork network;
    ScriptedPipe pipe;
    pipe.reads.assign(c.reads.begin(), c.reads.end());
    network.scripted = &pipe;
    RelpTransport relp(network, Destination{TransportKind::kRelp, "h", 2514}, 0);
    relp.Finish();
    const SteadyTime start = network.clock.Now();
    EXPECT_EQ(FailureOf([&] { relp.Send("msg"); }), c.failure) << c.what;
    EXPECT_EQ(network.clock.Now() - start, c.took) << c.what;
    EXPECT_EQ(pipe.written.rfind("1 open ", 0), 0u) << c.what;
    EXPECT_NE(pipe.written.find("commands=syslog"),
              std::string::npos)
        << c.what;
    const bool went = pipe.written.find(RelpFrame(2, "syslog", "msg")) != std::string::npos;
    EXPECT_EQ(went, c.failure.rfind(kNotSent, 0) != 0 ||
                        c.failure.find("refused the message") != std::string::npos)
        << c.what;
  }
}

}  // namespace
}  // namespace korvane
