#include "cmdline/split_arguments.h"

#include <cstdint>
#include <limits>

#include "base/failure.h"
#include "base/text.h"

namespace korvane {

void SplitArguments(std::u16string_view text, Fields& fields) {
  // Positions are 16-bit counts: the length must fit before the loop, and the counter must be
  // able to step past the last position.
  constexpr std::int16_t kMaxPosition = std::numeric_limits<std::int16_t>::max();
  if (text.size() > static_cast<std::size_t>(kMaxPosition))
    throw Failure("Overflow: the command line is 32,767 characters or longer",
                  FailureKind::kOverflow);
  const auto lastPosition = static_cast<std::int16_t>(text.size());

  std::int16_t FieldIndex = 1;
  bool InQuotes = false;
  for (std::int16_t position = 1; position <= lastPosition;) {
    const char16_t c = text[static_cast<std::size_t>(position - 1)];
    if (c == u'"' || InQuotes) {
      if (c == u'"') {
        InQuotes = !InQuotes;
      } else {
        fields[static_cast<std::size_t>(FieldIndex - 1)] += c;
      }
    } else if (IsBlank(c) && FieldIndex < 4) {
      ++FieldIndex;
    } else {
      fields[static_cast<std::size_t>(FieldIndex - 1)] += c;
    }
    if (position == kMaxPosition)
      throw Failure("Overflow: the command line is 32,767 characters or longer",
                    FailureKind::kOverflow);
    ++position;
  }
}

}  // namespace korvane
