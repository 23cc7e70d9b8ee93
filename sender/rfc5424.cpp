#include "sender/rfc5424.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "base/failure.h"
#include "base/text.h"
#include "base/unicode.h"

namespace korvane {
namespace {

constexpr std::size_t kMaxHostName = 255;
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

}  // namespace

std::string FormatRfc5424Time(const CivilTime& t) {
  const int offset = std::abs(t.utcOffsetMinutes);
  char text[40];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%06d%c%02d:%02d", t.year, t.month,
                t.day, t.hour, t.minute, t.second, t.microsecond,
                t.utcOffsetMinutes < 0 ? '-' : '+', offset / 60, offset % 60);
  return text;
}

std::string Rfc5424HostName(std::string_view systemName) {
  const bool printable =
      std::all_of(systemName.begin(), systemName.end(), [](char c) { return c >= 33 && c <= 126; });
  if (systemName.empty() || systemName.size() > kMaxHostName || !printable) return "-";
  return std::string(systemName);
}

std::string FrameRfc5424(const Rfc5424Header& header, std::u16string_view text,
                         std::size_t maxOctets) {
  if (header.facility < 0 || header.facility > 23) {
    throw Failure("cannot send facility " + std::to_string(header.facility) +
                  ": syslog facilities run from 0 to 23");
  }
  if (header.severity < 0 || header.severity > 7) {
    throw Failure("cannot send severity " + std::to_string(header.severity) +
                  ": syslog severities run from 0 to 7");
  }
  std::string frame = "<" + std::to_string(header.facility * 8 + header.severity) + ">1 " +
                      FormatRfc5424Time(header.time) + " " + Rfc5424HostName(header.hostName) +
                      " " + header.appName + " " + std::to_string(header.procId) + " - - ";

  const bool nonAscii = std::any_of(text.begin(), text.end(), [](char16_t c) { return c > 0x7F; });
  const bool carriesBytes = std::any_of(text.begin(), text.end(), IsCarriedByte);
  if (nonAscii && !carriesBytes) frame += kByteOrderMark;

  for (std::size_t i = 0; i < text.size();) {
    const std::size_t length = CharacterLength(text, i);
    const std::string bytes = EncodeUtf8(text.substr(i, length));
    if (frame.size() + bytes.size() > maxOctets) break;
    frame += bytes;
    i += length;
  }
  return frame;
}

}  // namespace korvane
