#include "sender/syslog_control.h"

#include <gtest/gtest.h>

#include "fakes.h"
#include "sender/stored_settings.h"

namespace korvane {
namespace {

using fakes::FailureOf;
using fakes::FakeNetwork;
using fakes::FakeProcess;
using fakes::FixedClock;

class SysLogTest : public ::testing::Test {
 protected:
  SysLogTest() : sysLog(WriteStoredSettings(fakes::WindowSettings()), {network, clock, process}) {}

  void Put(DispId id, Variant value) { sysLog.Invoke(id, InvokeKind::kPropertyPut, {{&value, 1}}); }
  bool Active() {
    return VariantToBool(sysLog.Invoke(SysLog::kActive, InvokeKind::kPropertyGet, {}));
  }
  void Send(std::int16_t facility, std::int16_t severity, std::u16string text) {
    Variant args[] = {Variant::RefBstr(text), Variant::RefI2(severity), Variant::RefI2(facility)};
    sysLog.Invoke(SysLog::kSend, InvokeKind::kMethod, {args});
  }
  void SwitchOn(std::u16string destination) {
    Put(SysLog::kDestination, Variant::RefBstr(destination));
    Put(SysLog::kActive, Variant::Bool(true));
  }

  FakeNetwork network;
  FixedClock clock;
  FakeProcess process;
  SysLog sysLog;
};

TEST_F(SysLogTest, SwitchingOnConnectsAndSendingFramesOneDatagram) {
  EXPECT_FALSE(Active());
  SwitchOn(u"127.0.0.1:5514");
  EXPECT_TRUE(Active());
  ASSERT_EQ(network.connections.size(), 1u);
  EXPECT_EQ(network.connections[0].host, "127.0.0.1");
  EXPECT_EQ(network.connections[0].port, 5514);
  EXPECT_EQ(network.connections[0].localPort, 0);

  Send(16, 6, u"Backup finished");
  ASSERT_EQ(network.datagrams.size(), 1u);
  EXPECT_EQ(network.datagrams[0],
            "<134>1 2021-07-14T09:05:03.250000+02:00 buildhost korvane 4242 - - Backup finished");
}

TEST_F(SysLogTest, WithoutAPortTheStoredRemotePortIsUsed) {
  SwitchOn(u"[::1]");
  EXPECT_EQ(network.connections.at(0).host, "::1");
  EXPECT_EQ(network.connections.at(0).port, 514);
}

TEST_F(SysLogTest, StreamTransportsSendOneOctetCountedFrame) {
  SwitchOn(u"tls://[::1]");
  EXPECT_TRUE(Active());
  ASSERT_EQ(network.streamOptions.size(), 1u);
  EXPECT_TRUE(network.streamOptions[0].tls);
  EXPECT_EQ(network.streamOptions[0].budget, std::chrono::milliseconds(5000));
  EXPECT_EQ(network.connections[0].port, 6514);
  Send(16, 6, u"two\nlines");
  ASSERT_EQ(network.streamed.size(), 1u);
  const std::string frame =
      "<134>1 2021-07-14T09:05:03.250000+02:00 buildhost korvane 4242 - - two\nlines";
  EXPECT_EQ(network.streamed[0], std::to_string(frame.size()) + " " + frame);
  EXPECT_TRUE(network.datagrams.empty());
  // One message a connection: a second send has nothing to go over.
  EXPECT_EQ(FailureOf([&] { Send(16, 6, u"again"); }),
            "the connection has already carried its message");
}

TEST_F(SysLogTest, FailuresComeBackFromTheCallThatMetThem) {
  // No destination given: the stored default is never used on its own.
  EXPECT_EQ(FailureOf([&] { Put(SysLog::kActive, Variant::Bool(true)); }),
            "the sender has no destination");
  EXPECT_EQ(FailureOf([&] { Send(16, 6, u"early"); }), "the sender is not switched on");

  EXPECT_EQ(FailureOf([&] { SwitchOn(u"loghost:0"); }),
            "invalid destination \"loghost:0\": the port lies outside 1 to 65535");
  EXPECT_EQ(FailureOf([&] { SwitchOn(u"ftp://loghost"); }),
            "invalid destination \"ftp://loghost\": unknown scheme \"ftp\"");
  // A failure to resolve or connect is held for the question, where the caller looks.
  network.failConnect = true;
  EXPECT_NO_THROW(SwitchOn(u"nowhere"));
  EXPECT_EQ(FailureOf([&] { Active(); }), "cannot resolve host \"nowhere\": Name unknown");
  EXPECT_FALSE(Active());
  EXPECT_TRUE(network.datagrams.empty());

  network.failConnect = false;
  SwitchOn(u"127.0.0.1");
  EXPECT_EQ(FailureOf([&] { Send(24, 6, u"x"); }),
            "cannot send facility 24: syslog facilities run from 0 to 23");
  network.failSend = true;
  EXPECT_EQ(FailureOf([&] { Send(16, 6, u"x"); }),
            "cannot send to \"127.0.0.1\": Connection refused");
  EXPECT_TRUE(network.datagrams.empty());
}

TEST_F(SysLogTest, AStreamIsMadeWhileTheProgramWaitsAndFinishedByTheQuestion) {
  const struct {
    const char* what;
    int turnsToConnect;
    int turnsGiven;
    bool fails;
    int turnsTaken;  // the one at switching on included
    bool watchedAtTheQuestion;
  } cases[] = {
      {"made at once", 0, 3, false, 1, false},
      {"made on the third turn", 3, 5, false, 3, false},
      {"not made when asked", 50, 4, false, 5, true},
      {"failed on a turn", 0, 2, true, 1, false},
  };
  for (const auto& c : cases) {
    FakeNetwork streams;
    streams.turnsToConnect = c.turnsToConnect;
    streams.failConnect = c.fails;
    fakes::TurnScheduler scheduler;
    SysLog sender(WriteStoredSettings(fakes::WindowSettings()),
                  {streams, clock, process, &scheduler});
    std::u16string destination = u"tls://127.0.0.1";
    Variant host = Variant::RefBstr(destination);
    Variant on = Variant::Bool(true);
    sender.Invoke(SysLog::kDestination, InvokeKind::kPropertyPut, {{&host, 1}});
    // A failure met on the way is held for the question, the point where the caller looks.
    EXPECT_NO_THROW(sender.Invoke(SysLog::kActive, InvokeKind::kPropertyPut, {{&on, 1}})) << c.what;
    for (int turn = 0; turn < c.turnsGiven; ++turn) scheduler.Turn();
    EXPECT_EQ(streams.turns, c.turnsTaken) << c.what;
    EXPECT_EQ(scheduler.watched.size(), c.watchedAtTheQuestion ? 1u : 0u) << c.what;
    const auto ask = [&] {
      return VariantToBool(sender.Invoke(SysLog::kActive, InvokeKind::kPropertyGet, {}));
    };
    if (c.fails) {
      EXPECT_EQ(FailureOf([&] { ask(); }),
                "cannot connect to \"127.0.0.1\" port 6514: Connection refused")
          << c.what;
      EXPECT_FALSE(ask()) << c.what;
      continue;
    }
    EXPECT_TRUE(ask()) << c.what;
    EXPECT_EQ(streams.finishes, 1) << c.what;
    EXPECT_TRUE(scheduler.watched.empty()) << c.what;
  }
}

TEST_F(SysLogTest, SwitchingOffOrUnloadingForgetsTheWork) {
  fakes::TurnScheduler scheduler;
  network.turnsToConnect = 50;
  {
    SysLog sender(WriteStoredSettings(fakes::WindowSettings()),
                  {network, clock, process, &scheduler});
    std::u16string destination = u"tcp://127.0.0.1";
    Variant host = Variant::RefBstr(destination);
    Variant on = Variant::Bool(true);
    sender.Invoke(SysLog::kDestination, InvokeKind::kPropertyPut, {{&host, 1}});
    sender.Invoke(SysLog::kActive, InvokeKind::kPropertyPut, {{&on, 1}});
    EXPECT_EQ(scheduler.watched.size(), 1u);
  }
  EXPECT_TRUE(scheduler.watched.empty());
}

TEST_F(SysLogTest, AUnixDestinationSendsTheLocalFormatWhateverTheStoredTlsSwitchSays) {
  fakes::FakeLocalSockets sockets;
  sockets.maxDatagram = 43;
  StoredSettings settings = fakes::WindowSettings();
  settings.useTls = true;
  SysLog sender(WriteStoredSettings(settings), {network, clock, process, nullptr, &sockets});
  std::u16string destination = u"unix:/run/log";
  std::u16string text = u"ab\u00FC\u00FC\u00FC";
  std::int16_t facility = 16;
  std::int16_t severity = 6;
  Variant host = Variant::RefBstr(destination);
  Variant on = Variant::Bool(true);
  sender.Invoke(SysLog::kDestination, InvokeKind::kPropertyPut, {{&host, 1}});
  sender.Invoke(SysLog::kActive, InvokeKind::kPropertyPut, {{&on, 1}});
  EXPECT_TRUE(VariantToBool(sender.Invoke(SysLog::kActive, InvokeKind::kPropertyGet, {})));
  Variant args[] = {Variant::RefBstr(text), Variant::RefI2(severity), Variant::RefI2(facility)};
  sender.Invoke(SysLog::kSend, InvokeKind::kMethod, {args});
  EXPECT_EQ(sockets.paths, std::vector<std::string>{"/run/log"});
  // 36 octets of header, then as many whole characters as 43 octets hold.
  EXPECT_EQ(sockets.taken,
            std::vector<std::string>{"<134>Jul 14 09:05:03 korvane[4242]: ab\xC3\xBC\xC3\xBC"});
  EXPECT_TRUE(network.connections.empty());
  EXPECT_TRUE(network.streamOptions.empty());

}

TEST_F(SysLogTest, WithoutTheSystemsLocalSocketsAUnixDestinationIsTheCallersMistake) {
  fakes::FakeLocalSockets none;
  none.available = false;
  SysLog sender(WriteStoredSettings(fakes::WindowSettings()),
                {network, clock, process, nullptr, &none});
  std::u16string destination = u"unix:/dev/log";
  Variant host = Variant::RefBstr(destination);
  Variant on = Variant::Bool(true);
  sender.Invoke(SysLog::kDestination, InvokeKind::kPropertyPut, {{&host, 1}});
  try {
    sender.Invoke(SysLog::kActive, InvokeKind::kPropertyPut, {{&on, 1}});
    ADD_FAILURE() << "switched on";
  } catch (const Failure& failure) {
    EXPECT_STREQ(failure.what(),
                 "invalid destination \"unix:/dev/log\": unix: is a Linux destination");
    EXPECT_EQ(failure.kind(), FailureKind::kInvalidArgument);
  }
  EXPECT_TRUE(none.paths.empty());
  // A sender given no local sockets at all refuses it the same way.
  EXPECT_EQ(FailureOf([&] { SwitchOn(u"unix:/run/log"); }),
            "invalid destination \"unix:/run/log\": unix: is a Linux destination");
}

TEST_F(SysLogTest, TheSurfaceRefusesWhatItDoesNotKnow) {
  std::u16string text = u"x";
  std::int16_t number = 1;
  EXPECT_EQ(FailureOf([&] { sysLog.Invoke(7, InvokeKind::kMethod, {}); }),
            "the sender has no operation 7");
  EXPECT_EQ(FailureOf([&] { sysLog.Invoke(SysLog::kSend, InvokeKind::kPropertyGet, {}); }),
            "the sender has no operation 505 of that kind");
  EXPECT_EQ(FailureOf([&] { Put(SysLog::kDestination, Variant::RefI2(number)); }), "Type mismatch");
  EXPECT_EQ(FailureOf([&] { Put(SysLog::kActive, Variant::RefBstr(text)); }), "Type mismatch");
  Variant two[] = {Variant::RefBstr(text), Variant::RefI2(number)};
  EXPECT_EQ(FailureOf([&] { sysLog.Invoke(SysLog::kSend, InvokeKind::kMethod, {two}); }),
            "Wrong number of arguments");
  SwitchOn(u"127.0.0.1");
  // Facility and severity swapped for texts: a type mismatch, and nothing goes out.
  Variant swapped[] = {Variant::RefI2(number), Variant::RefBstr(text), Variant::RefI2(number)};
  EXPECT_EQ(FailureOf([&] { sysLog.Invoke(SysLog::kSend, InvokeKind::kMethod, {swapped}); }),
            "Type mismatch");
  EXPECT_TRUE(network.datagrams.empty());
}

}  // namespace
}  // namespace korvane
