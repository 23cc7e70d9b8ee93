#include "base/host_text.h"

namespace korvane {
namespace {

bool IsHexDigit(char16_t c) {
  return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
}

}  // namespace

bool IsIpv4Literal(std::u16string_view text) {
  int parts = 0;
  while (true) {
    std::size_t digits = 0;
    unsigned value = 0;
    while (digits < text.size() && text[digits] >= u'0' && text[digits] <= u'9' && digits < 3) {
      value = value * 10 + (text[digits] - u'0');
      ++digits;
    }
    if (digits == 0 || value > 255) return false;
    ++parts;
    text.remove_prefix(digits);
    if (parts == 4) return text.empty();
    if (text.empty() || text.front() != u'.') return false;
    text.remove_prefix(1);
  }
}

bool IsIpv6Literal(std::u16string_view text) {
  if (const std::size_t percent = text.find(u'%'); percent != std::u16string_view::npos) {
    const std::u16string_view zone = text.substr(percent + 1);
    if (zone.empty()) return false;
    for (const char16_t c : zone) {
      const bool ok = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') ||
                      (c >= u'0' && c <= u'9') || c == u'.' || c == u'_' || c == u'-';
      if (!ok) return false;
    }
    text = text.substr(0, percent);
  }
  const std::size_t gap = text.find(u"::");
  if (gap != std::u16string_view::npos && text.find(u"::", gap + 1) != std::u16string_view::npos) {
    return false;
  }
  // Counts the 16-bit groups of one side of the gap; -1 when the side is malformed.
  const auto groups = [](std::u16string_view side, bool mayEndInIpv4) -> int {
    if (side.empty()) return 0;
    int count = 0;
    for (;;) {
      const std::size_t colon = side.find(u':');
      const std::u16string_view group = side.substr(0, colon);
      if (colon == std::u16string_view::npos && mayEndInIpv4 && IsIpv4Literal(group)) {
        return count + 2;
      }
      if (group.empty() || group.size() > 4) return -1;
      for (const char16_t c : group) {
        if (!IsHexDigit(c)) return -1;
      }
      ++count;
      if (colon == std::u16string_view::npos) return count;
      side.remove_prefix(colon + 1);
    }
  };
  if (gap == std::u16string_view::npos) return groups(text, true) == 8;
  const int before = groups(text.substr(0, gap), false);
  const int after = groups(text.substr(gap + 2), true);
  return before >= 0 && after >= 0 && before + after <= 7;
}

}  // namespace korvane
