#pragma once

// RELP, the Reliable Event Logging Protocol of rsyslog's librelp, as pure functions: the
// client's frames and the reading of the server's. Every frame is
//   TXNR SP COMMAND SP DATALEN [SP DATA] LF
// with TXNR a transaction number of 1 to 9 digits (0 for the server's own hints), COMMAND 1
// to 32 letters, DATALEN the number of octets in DATA, which stands behind a space only when
// there is some.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace korvane {

/// The longest answer frame read: an answer is a status line and the server's offers.
inline constexpr std::size_t kMaxRelpReply = 64 * 1024;

/// One frame with its transaction number, command and data.
std::string RelpFrame(std::uint32_t txnr, std::string_view command, std::string_view data);

/// The data of the client's open: the protocol version, this program, the one command it uses.
std::string RelpOffers(std::string_view software, std::string_view version);

struct RelpReceived {
  std::uint32_t txnr = 0;
  std::string command;
  std::string data;
};

enum class RelpRead { kIncomplete, kFrame, kMalformed };

/// Reads the frame at the front of `buffer`: kFrame with `consumed` its length; kIncomplete
/// while more is needed; kMalformed, with `why`, when it is no frame or longer than
/// kMaxRelpReply.
RelpRead ReadRelpFrame(std::string_view buffer, RelpReceived& frame, std::size_t& consumed,
                       std::string& why);

/// An answer (`rsp`): its three-digit status, the text behind it on its line, and the lines
/// after it (the offers of an answered open).
struct RelpAnswer {
  int status = 0;
  std::string text;
  std::string offers;
};

/// Reads an answer's data; false, with `why`, when it does not start with a status.
bool ReadRelpAnswer(std::string_view data, RelpAnswer& answer, std::string& why);

/// The value of an offer (`name=value`, one a line); false when it is not offered.
bool FindRelpOffer(std::string_view offers, std::string_view name, std::string& value);

/// True when an open's answer offers the `syslog` command, anywhere in its comma-separated
/// `commands` offer; `commands` is what it offers, for the words of a refusal.
bool OffersSyslog(std::string_view offers, std::string& commands);

}  // namespace korvane
