#include "sender/stream_outcome.h"

#include <gtest/gtest.h>

#include "tests/fakes.h"

namespace korvane {
namespace {

using std::chrono::milliseconds;
using Step = fakes::ScriptedPipe::Step;

constexpr milliseconds kLimit{5000};
// The bounds are met on a fake clock: a wait for what never comes lasts its bound at once.
fakes::FakeSteadyClock clock;
fakes::FakeWaits waits{clock};
const Waiter waiter{waits, clock};

using fakes::FailureOf;

const std::string kNotSent = "cannot send to \"h\": ";
const std::string kNotConfirmed = "not confirmed: \"h\" ";

const Step kEnd{Received::kEnd, {}};
const Step kCloseNotify{Received::kCloseNotify, {}};
const Step kNothing{Received::kNothing, {}};
const Step kReset{Received::kReset, "Connection reset by peer"};
const Step kAlert{Received::kUnreadable, "decryption failed or bad record mac"};
const Step kData{Received::kData, "200 OK"};

TEST(StreamOutcome, WhatTheReceiverShowsBeforeTheMessageKeepsItFromGoing) {
  const struct {
    const char* what;
    Step before;
    bool tls;
    std::string failure;
  } cases[] = {
      {"closed", kEnd, false, kNotSent + "the receiver closed the connection"},
      {"close_notify", kCloseNotify, true, kNotSent + "the receiver closed the connection"},
      {"reset", kReset, false, kNotSent + "Connection reset by peer"},
      {"alert", kAlert, true,
       kNotSent + "the receiver sent an alert or a record that cannot be read: "
                  "decryption failed or bad record mac"},
      {"data", kData, false, kNotSent + "the receiver sent data: it does not take plain syslog"},
      {"data, TLS", kData, true, kNotSent + "the receiver sent data before the message"},
  };
  for (const auto& c : cases) {
    fakes::ScriptedPipe pipe;
    pipe.reads = {c.before};
    EXPECT_EQ(FailureOf([&] { DeliverOverStream(pipe, "h", "frame", c.tls, kLimit, waiter); }), c.failure)
        << c.what;
    EXPECT_EQ(pipe.written, "") << c.what;
  }
}

TEST(StreamOutcome, AWriteThatStopsSaysHowFarItCame) {
  const struct {
    const char* what;
    std::size_t takes;
    std::string why;
    std::string failure;
  } cases[] = {
      {"refused at once", 0, "Broken pipe", kNotSent + "Broken pipe"},
      {"none taken in time", 0, "", kNotSent + "the receiver took none of the message within 5000 ms"},
      {"reset part of the way", 2, "Connection reset by peer",
       kNotConfirmed + "reset the connection: Connection reset by peer"},
      {"not taken in time", 2, "",
       kNotConfirmed + "stopped taking data: 3 of 5 octets not taken within 5000 ms"},
  };
  for (const auto& c : cases) {
    fakes::ScriptedPipe pipe;
    pipe.writeTakes = c.takes;
    pipe.writeFailure = c.why;
    EXPECT_EQ(FailureOf([&] { DeliverOverStream(pipe, "h", "frame", false, kLimit, waiter); }), c.failure)
        << c.what;
    EXPECT_FALSE(pipe.ended) << c.what;
  }
}

// Once the frame is written and this side ended: how the receiver ends, and the verdict.
TEST(StreamOutcome, OnlyAReceiverSeenToReadUpToOurEndTookTheMessage) {
  const struct {
    const char* what;
    std::vector<Step> after;
    bool tls;
    std::optional<std::size_t> unacknowledged;
    std::string pending;
    std::string failure;
  } cases[] = {
      {"end", {kEnd}, false, 0, "", "no failure"},
      {"end, acknowledgements unknown", {kEnd}, false, std::nullopt, "", "no failure"},
      {"close_notify, then the end", {kCloseNotify, kEnd}, true, 0, "", "no failure"},
      {"end, TLS without close_notify", {kEnd}, true, 0, "", "no failure"},
      {"end before ours was taken",
       {kEnd},
       false,
       1,
       "",
       kNotConfirmed +
           "closed its side before it had taken the whole message (1 octets not taken)"},
      {"end, then a reset",
       {kEnd},
       false,
       0,
       "Connection reset by peer",
       kNotConfirmed + "reset the connection: Connection reset by peer"},
      {"reset",
       {kReset},
       false,
       0,
       "",
       kNotConfirmed + "reset the connection: Connection reset by peer"},
      // It read the frame and closed with our close_notify unread.
      {"reset, TLS",
       {kReset},
       true,
       0,
       "",
       kNotConfirmed + "reset the connection: Connection reset by peer"},
      {"close_notify, then a reset",
       {kCloseNotify, kReset},
       true,
       0,
       "",
       kNotConfirmed + "reset the connection: Connection reset by peer"},
      {"close_notify, then nothing",
       {kCloseNotify, kNothing},
       true,
       0,
       "",
       kNotConfirmed + "did not close the connection within 5000 ms"},
      // Its side ended in turn: what it has not taken is not why the run failed.
      {"close_notify, then nothing, our bytes untaken",
       {kCloseNotify, kNothing},
       true,
       300,
       "",
       kNotConfirmed + "did not close the connection within 5000 ms"},
      // A reset held once the bound has run out came too late to tell anything.
      {"close_notify, then nothing, then a reset",
       {kCloseNotify, kNothing},
       true,
       0,
       "Connection reset by peer",
       kNotConfirmed + "did not close the connection within 5000 ms"},
      {"alert",
       {kAlert},
       true,
       0,
       "",
       kNotConfirmed +
           "sent an alert or a record that cannot be read: decryption failed or bad record mac"},
      {"answered",
       {kData},
       false,
       0,
       "",
       kNotConfirmed + "answered with data: it does not take plain syslog"},
      {"answered, TLS",
       {kData},
       true,
       0,
       "",
       kNotConfirmed + "answered with data after the message"},
      {"silent",
       {kNothing},
       false,
       0,
       "",
       kNotConfirmed + "did not close the connection within 5000 ms"},
      {"silent with our bytes untaken",
       {kNothing},
       false,
       300,
       "",
       kNotConfirmed + "stopped taking data: 300 octets not taken within 5000 ms"},
  };
  for (const auto& c : cases) {
    fakes::ScriptedPipe pipe;
    pipe.reads = {kNothing};  // the look before the message
    pipe.reads.insert(pipe.reads.end(), c.after.begin(), c.after.end());
    pipe.unacknowledged = c.unacknowledged;
    pipe.pendingFailure = c.pending;
    EXPECT_EQ(FailureOf([&] { DeliverOverStream(pipe, "h", "frame", c.tls, kLimit, waiter); }), c.failure)
        << c.what;
    EXPECT_EQ(pipe.written, "frame") << c.what;
    EXPECT_TRUE(pipe.ended) << c.what;
  }
}

TEST(StreamOutcome, AnEndThatCannotBeWrittenIsNotConfirmed) {
  // What the reads show says more; failing that, the refusal itself, even where the receiver
  // seems to end in turn.
  const struct {
    Step after;
    std::string failure;
  } cases[] = {
      {kReset, kNotConfirmed + "reset the connection: Connection reset by peer"},
      {kEnd, kNotConfirmed + "reset the connection: Transport endpoint is not connected"},
  };
  for (const auto& c : cases) {
    fakes::ScriptedPipe pipe;
    pipe.reads = {kNothing, c.after};
    pipe.endFailure = "Transport endpoint is not connected";
    EXPECT_EQ(FailureOf([&] { DeliverOverStream(pipe, "h", "frame", true, kLimit, waiter); }),
              c.failure);
  }
}

}  // namespace
}  // namespace korvane
