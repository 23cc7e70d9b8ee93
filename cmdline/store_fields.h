#pragma once

#include <cstdint>
#include <string>

#include "cmdline/split_arguments.h"

namespace korvane {

class Locale;

/// Where the command line's four values are stored.
struct CommandLineValues {
  std::u16string& host;
  std::int16_t& facility;
  std::int16_t& severity;
  std::u16string& message;
};

/// True when each of the four fields holds at least one character.
bool AllFieldsPresent(const Fields& fields);

/// Stores the fields in order: the host, the facility and the severity, each converted to a
/// signed 16-bit integer under the locale's decimal separator, and the message. A field that
/// does not convert raises the type-mismatch or the overflow failure; what was stored before it
/// stays stored.
void StoreFields(const Fields& fields, Locale& locale, const CommandLineValues& values);

}  // namespace korvane
