#pragma once

// What a stream connection's bytes and its end mean for the message, for TCP, TLS and RELP
// alike: the failure texts, the check that the receiver is still there, the frame writer, the
// read to the end and the verdict.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "base/failure.h"
#include "platform/network.h"
#include "sender/waiting.h"
#include "sender/words.h"

namespace korvane {

/// What the receiver shows before the message goes.
enum class Before { kPlainSyslog, kTls, kRelp };

/// Raises `cannot send` when the receiver has already closed or reset the connection, or has
/// sent data where a receiver of `kind` sends none. Nothing waits. What a RELP receiver sent is
/// appended to `received`.
void ExpectOpen(StreamPipe& pipe, const std::string& host, Before kind, std::string& received);

/// Writes all of the bytes by the deadline, or raises why not: nothing written (`cannot send`),
/// the receiver not taking them in time or a reset part of the way (`not confirmed`).
void WriteMessage(StreamPipe& pipe, const std::string& host, std::string_view bytes,
                  const Deadline& deadline, const Waiter& waiter);

/// What the end of a stream connection showed, once the whole frame was written and this side
/// ended.
struct StreamEnding {
  /// The receiver ended its side: the end of the stream, or (TLS) its close_notify.
  bool closedInTurn = false;
  /// The connection was reset or failed, with the system's reason; empty when it was not.
  std::string reset;
  /// TLS: the receiver sent an alert or a record that cannot be read, with the reason.
  std::string unreadable;
  /// The receiver sent data after the frame.
  bool answered = false;
  /// The bound ran out before the receiver ended its side.
  bool timedOut = false;
  /// What the receiver's system had not acknowledged of this side's bytes, its end included,
  /// when its end was read (or the bound ran out); unknown where the system does not tell.
  std::optional<std::size_t> unacknowledged;
};

/// Reads what the receiver sends until it ends its side, answers, fails, or the deadline
/// passes; past a close_notify it reads on to the end of the connection.
StreamEnding ReadToTheEnd(StreamPipe& pipe, const Deadline& deadline, const Waiter& waiter);

/// Raises the not-confirmed failure unless the ending shows the frame read: the receiver ended
/// its side in turn (over TLS its close_notify, then the end of the stream), everything this
/// side sent acknowledged when that end came (where the system tells), and no reset, alert,
/// unreadable record or data. A receiver that reads the message and closes with our
/// close_notify unread resets, and is not confirmed either.
void ConfirmTaken(const std::string& host, const StreamEnding& ending, bool tls,
                  const Deadline& deadline);

/// One message over a plain or TLS stream: the check that the receiver is there, the frame,
/// the end of this side, and the verdict on how the receiver ended, all within `limit`.
void DeliverOverStream(StreamPipe& pipe, const std::string& host, std::string_view bytes,
                       bool tls, std::chrono::milliseconds limit, const Waiter& waiter);

}  // namespace korvane
