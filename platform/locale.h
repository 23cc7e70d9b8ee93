#pragma once

namespace korvane {

/// The user's locale settings, as far as the program reads them.
class Locale {
 public:
  virtual ~Locale() = default;
  /// The decimal separator of the user's number format.
  virtual char16_t DecimalSeparator() = 0;
};

Locale& SystemLocale();

}  // namespace korvane
