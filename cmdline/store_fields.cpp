#include "cmdline/store_fields.h"

#include <algorithm>

#include "cmdline/convert_int16.h"
#include "platform/locale.h"

namespace korvane {

bool AllFieldsPresent(const Fields& fields) {
  return std::none_of(fields.begin(), fields.end(),
                      [](const std::u16string& field) { return field.empty(); });
}

void StoreFields(const Fields& fields, Locale& locale, const CommandLineValues& values) {
  const char16_t decimalSeparator = locale.DecimalSeparator();
  values.host = fields[0];
  values.facility = ConvertToInt16(fields[1], decimalSeparator);
  values.severity = ConvertToInt16(fields[2], decimalSeparator);
  values.message = fields[3];
}

}  // namespace korvane
