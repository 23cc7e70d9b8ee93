#include "platform/posix/command_line.h"

#include <algorithm>
#include <string_view>

#include "base/text.h"
#include "base/unicode.h"

namespace korvane {

std::u16string JoinArguments(std::span<const char* const> arguments) {
  std::u16string text;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string_view bytes(arguments[i]);
    if (i > 0) text += u' ';
    const bool quote = bytes.find('"') == std::string_view::npos &&
                       (bytes.empty() || std::any_of(bytes.begin(), bytes.end(), [](char c) {
                          return IsBlank(static_cast<char16_t>(c));
                        }));
    if (quote) text += u'"';
    text += DecodeUtf8(bytes);
    if (quote) text += u'"';
  }
  return text;
}

}  // namespace korvane
