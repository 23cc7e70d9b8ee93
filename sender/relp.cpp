#include "sender/relp.h"

#include <algorithm>

#include "base/quote.h"

namespace korvane {
namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

constexpr std::size_t kMaxDigits = 9;
constexpr std::size_t kMaxCommand = 32;

// Reads up to kMaxDigits digits at `at` and the octet behind them; kIncomplete while the
// buffer ends inside them.
RelpRead ReadNumber(std::string_view buffer, std::size_t& at, std::uint32_t& value,
                    const char* what, std::string& why) {
  const std::size_t start = at;
  value = 0;
  while (at < buffer.size() && IsDigit(buffer[at])) {
    if (at - start == kMaxDigits) {
      why = std::string(what) + " has more than 9 digits";
      return RelpRead::kMalformed;
    }
    value = value * 10 + static_cast<std::uint32_t>(buffer[at] - '0');
    ++at;
  }
  if (at == buffer.size()) return RelpRead::kIncomplete;
  if (at == start) {
    why = std::string("no ") + what + " where " + Quoted(buffer.substr(at, 1)) + " stands";
    return RelpRead::kMalformed;
  }
  return RelpRead::kFrame;
}

RelpRead Expect(std::string_view buffer, std::size_t at, char wanted, const char* after,
                std::string& why) {
  if (at == buffer.size()) return RelpRead::kIncomplete;
  if (buffer[at] == wanted) return RelpRead::kFrame;
  why = std::string(wanted == ' ' ? "no space" : "no line end") + " after the " + after;
  return RelpRead::kMalformed;
}

}  // namespace

std::string RelpFrame(std::uint32_t txnr, std::string_view command, std::string_view data) {
  std::string frame = std::to_string(txnr);
  frame += ' ';
  frame += command;
  frame += ' ';
  frame += std::to_string(data.size());
  if (!data.empty()) {
    frame += ' ';
    frame += data;
  }
  frame += '\n';
  return frame;
}

std::string RelpOffers(std::string_view software, std::string_view version) {
  std::string offers = "relp_version=0\nrelp_software=";
  offers += software;
  offers += ',';
  offers += version;
  offers += "\ncommands=syslog";
  return offers;
}

RelpRead ReadRelpFrame(std::string_view buffer, RelpReceived& frame, std::size_t& consumed,
                       std::string& why) {
  std::size_t at = 0;
  RelpRead step = ReadNumber(buffer, at, frame.txnr, "transaction number", why);
  if (step != RelpRead::kFrame) return step;
  if ((step = Expect(buffer, at++, ' ', "transaction number", why)) != RelpRead::kFrame) {
    return step;
  }
  const std::size_t command = at;
  while (at < buffer.size() && IsLetter(buffer[at])) {
    if (at - command == kMaxCommand) {
      why = "a command longer than 32 letters";
      return RelpRead::kMalformed;
    }
    ++at;
  }
  if (at == buffer.size()) return RelpRead::kIncomplete;
  if (at == command) {
    why = "no command";
    return RelpRead::kMalformed;
  }
  frame.command.assign(buffer.substr(command, at - command));
  if ((step = Expect(buffer, at++, ' ', "command", why)) != RelpRead::kFrame) return step;
  std::uint32_t length = 0;
  if ((step = ReadNumber(buffer, at, length, "data length", why)) != RelpRead::kFrame) {
    return step;
  }
  if (length > kMaxRelpReply) {
    why = "a frame longer than " + std::to_string(kMaxRelpReply) + " octets";
    return RelpRead::kMalformed;
  }
  if (length > 0) {
    if ((step = Expect(buffer, at++, ' ', "data length", why)) != RelpRead::kFrame) return step;
    if (buffer.size() - at < length) return RelpRead::kIncomplete;
    frame.data.assign(buffer.substr(at, length));
    at += length;
  } else {
    frame.data.clear();
    // librelp writes no space before the line end of an empty frame; one is taken too.
    if (at < buffer.size() && buffer[at] == ' ') ++at;
  }
  if ((step = Expect(buffer, at, '\n', "data", why)) != RelpRead::kFrame) return step;
  consumed = at + 1;
  return RelpRead::kFrame;
}

bool ReadRelpAnswer(std::string_view data, RelpAnswer& answer, std::string& why) {
  if (data.size() < 3 || !IsDigit(data[0]) || !IsDigit(data[1]) || !IsDigit(data[2]) ||
      (data.size() > 3 && data[3] != ' ' && data[3] != '\n')) {
    why = "an answer without a status: " + Quoted(data.substr(0, 80));
    return false;
  }
  answer.status = (data[0] - '0') * 100 + (data[1] - '0') * 10 + (data[2] - '0');
  const std::size_t lineEnd = data.find('\n');
  const std::string_view line = data.substr(0, lineEnd);
  answer.text.assign(line.size() > 4 ? line.substr(4) : std::string_view());
  answer.offers.assign(lineEnd == std::string_view::npos ? std::string_view()
                                                         : data.substr(lineEnd + 1));
  return true;
}

bool FindRelpOffer(std::string_view offers, std::string_view name, std::string& value) {
  while (!offers.empty()) {
    const std::size_t end = offers.find('\n');
    std::string_view line = offers.substr(0, end);
    offers = end == std::string_view::npos ? std::string_view() : offers.substr(end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const std::size_t equals = line.find('=');
    if (line.substr(0, equals) != name) continue;
    value.assign(equals == std::string_view::npos ? std::string_view() : line.substr(equals + 1));
    return true;
  }
  return false;
}

bool OffersSyslog(std::string_view offers, std::string& commands) {
  FindRelpOffer(offers, "commands", commands);
  for (std::size_t at = 0; at <= commands.size();) {
    const std::size_t comma = std::min(commands.find(',', at), commands.size());
    if (commands.compare(at, comma - at, "syslog") == 0) return true;
    at = comma + 1;
  }
  return false;
}

}  // namespace korvane
