#include "sender/local_transport.h"

#include <gtest/gtest.h>

#include "base/failure.h"
#include "fakes.h"

namespace korvane {
namespace {

using fakes::FakeLocalSockets;

const Destination kDevLog{TransportKind::kLocal, "/dev/log", 0};

std::string FailureOf(const std::function<void()>& call) {
  try {
    call();
  } catch (const Failure& failure) {
    return failure.what();
  }
  return "no failure";
}

TEST(LocalTransport, ADatagramGoesWhole) {
  FakeLocalSockets sockets;
  LocalTransport transport(sockets, sockets.waiter, kDevLog);
  EXPECT_EQ(transport.Format(), WireFormat::kLocal);
  EXPECT_TRUE(transport.Advance());  // connecting never waits
  EXPECT_EQ(sockets.paths, std::vector<std::string>{"/dev/log"});
  EXPECT_EQ(sockets.connects, 1);
  transport.Finish();
  EXPECT_EQ(transport.MaxFrameOctets(), 1000u);
  transport.Send("<14>Dec  8 09:05:03 korvane[1]: hi");
  EXPECT_EQ(sockets.taken, std::vector<std::string>{"<14>Dec  8 09:05:03 korvane[1]: hi"});
  EXPECT_EQ(sockets.connects, 1);
  EXPECT_EQ(FailureOf([&] { transport.Send("again"); }),
            "the socket has already carried its message");
}

TEST(LocalTransport, AStreamCarriesTheMessageAndANulInAsManyWritesAsItTakes) {
  FakeLocalSockets sockets;
  sockets.stream = true;
  sockets.takes = 4;
  LocalTransport transport(sockets, sockets.waiter, kDevLog);
  transport.Finish();
  EXPECT_EQ(transport.MaxFrameOctets(), LocalTransport::kMaxFrame);
  transport.Send("<14>0123456789");
  EXPECT_EQ(sockets.taken,
            (std::vector<std::string>{"<14>", "0123", "4567", std::string("89\0", 3)}));
}

TEST(LocalTransport, AStreamListenerWithoutRoomIsTriedAgainOnEachTurnAndWhenNeeded) {
  FakeLocalSockets sockets;
  sockets.stream = true;
  sockets.listenerFullFor = 3;
  LocalTransport transport(sockets, sockets.waiter, kDevLog);
  EXPECT_FALSE(transport.Advance());  // a turn never waits: not connected yet
  EXPECT_FALSE(transport.Advance());
  EXPECT_EQ(sockets.connects, 2);
  transport.Finish();  // within the bound, as long as it takes
  EXPECT_EQ(sockets.connects, 4);
  EXPECT_EQ(sockets.clock.now, SteadyTime() + std::chrono::milliseconds(1));
  EXPECT_TRUE(transport.Advance());
  transport.Send("<14>x");
  EXPECT_EQ(sockets.taken, std::vector<std::string>{std::string("<14>x\0", 6)});

  // A listener that never has room: the switching-on bound, from the switch on.
  FakeLocalSockets full;
  full.stream = true;
  full.listenerFullFor = 1 << 30;
  full.clock.now += std::chrono::seconds(7);
  const SteadyTime switchedOn = full.clock.now;
  LocalTransport stuck(full, full.waiter, kDevLog);
  EXPECT_FALSE(stuck.Advance());
  full.clock.Advance(std::chrono::milliseconds(50));  // the pause
  EXPECT_EQ(FailureOf([&] { stuck.Finish(); }),
            "cannot send to \"unix:/dev/log\": the socket took no connection within 5000 ms");
  EXPECT_EQ(full.clock.now - switchedOn, std::chrono::milliseconds(5000));
  EXPECT_EQ(FailureOf([&] { stuck.Send("<14>x"); }),
            "cannot send to \"unix:/dev/log\": the socket took no connection within 5000 ms");
  EXPECT_TRUE(full.taken.empty());
}

TEST(LocalTransport, AFullQueueIsWaitedForWithinTheBound) {
  for (const bool stream : {false, true}) {
    FakeLocalSockets sockets;
    sockets.stream = stream;
    sockets.fullFor = 2;
    LocalTransport transport(sockets, sockets.waiter, kDevLog);
    transport.Send("<14>x");
    EXPECT_EQ(sockets.waits.For(fakes::FakeLocalSockets::kHandle), 2);
    EXPECT_EQ(sockets.taken.size(), 1u);

    FakeLocalSockets full;
    full.stream = stream;
    full.neverRoom = true;
    LocalTransport stuck(full, full.waiter, kDevLog);
    stuck.Finish();
    full.clock.Advance(std::chrono::milliseconds(123));
    const SteadyTime sending = full.clock.now;
    EXPECT_EQ(FailureOf([&] { stuck.Send("<14>x"); }),
              "cannot send to \"unix:/dev/log\": the socket's queue had no room for the message "
              "within 5000 ms");
    // The send's own bound, from the send.
    EXPECT_EQ(full.clock.now - sending, std::chrono::milliseconds(5000));
    EXPECT_EQ(full.waits.For(fakes::FakeLocalSockets::kHandle), 1);
    EXPECT_TRUE(full.taken.empty());
  }
}

TEST(LocalTransport, ADatagramTooLongForTheSocketIsCutOnACharacterBoundary) {
  FakeLocalSockets sockets;
  sockets.maxDatagram = 7;
  // Framed for a larger socket: "ü" would straddle the limit and is left out whole.
  const std::string frame =
      "<14>ab\xC3\xBC"
      "c";
  LocalTransport transport(sockets, sockets.waiter, kDevLog);
  transport.Send(frame);
  EXPECT_EQ(sockets.taken, std::vector<std::string>{"<14>ab"});
}

TEST(LocalTransport, FailuresCarryTheSystemsReason) {
  FakeLocalSockets missing;
  missing.connectFailure = "No such file or directory";
  LocalTransport transport(missing, missing.waiter, kDevLog);
  EXPECT_TRUE(transport.Advance());
  const std::string line = "cannot send to \"unix:/dev/log\": No such file or directory";
  EXPECT_EQ(FailureOf([&] { transport.Finish(); }), line);
  // Held: asked again, the same failure, and no second try.
  EXPECT_EQ(FailureOf([&] { transport.Finish(); }), line);
  EXPECT_EQ(missing.connects, 1);

  FakeLocalSockets gone;
  gone.writeFailure = "Connection refused";
  LocalTransport refused(gone, gone.waiter, kDevLog);
  EXPECT_EQ(FailureOf([&] { refused.Send("<14>x"); }),
            "cannot send to \"unix:/dev/log\": Connection refused");
}

}  // namespace
}  // namespace korvane
