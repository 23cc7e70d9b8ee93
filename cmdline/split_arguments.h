#pragma once

#include <array>
#include <string>
#include <string_view>

namespace korvane {

/// The four fields of the command line: host, facility, severity, message. Field 1 is
/// Fields[0].
using Fields = std::array<std::u16string, 4>;

/// Cuts the command-line text into the four fields: double quotes group and are dropped, each
/// space or tab outside quotes ends a field until the fourth, which takes the rest of the text.
/// Appends to the fields in place. A text of 32,767 characters or more raises the overflow
/// failure, the longer ones before anything is appended.
void SplitArguments(std::u16string_view text, Fields& fields);

}  // namespace korvane
