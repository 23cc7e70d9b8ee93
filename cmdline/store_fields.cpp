#include "cmdline/store_fields.h"

#include <algorithm>

#include "base/failure.h"
#include "base/quote.h"
#include "base/text.h"
#include "base/unicode.h"
#include "cmdline/convert_int16.h"
#include "platform/locale.h"

namespace korvane {
namespace {

// The field converted, or the conversion's failure saying which field held what.
std::int16_t Convert(const std::u16string& field, const char* name, char16_t decimalSeparator) {
  try {
    return ConvertToInt16(field, decimalSeparator);
  } catch (const Failure& failure) {
    const std::string text = std::string(name) + " " + Quoted(EncodeUtf8(field));
    if (failure.kind() == FailureKind::kOverflow) {
      throw Failure("Overflow: " + text + " does not fit 16 bits", FailureKind::kOverflow);
    }
    throw Failure("Type mismatch: " + text + " is not a number", FailureKind::kTypeMismatch);
  }
}

}  // namespace

bool AllFieldsPresent(const Fields& fields) {
  return std::none_of(fields.begin(), fields.end(),
                      [](const std::u16string& field) { return field.empty(); });
}

void StoreFields(const Fields& fields, Locale& locale, const CommandLineValues& values) {
  // Digits, signs and blanks read the same under every locale: the locale is asked only when
  // a number holds anything else, which its decimal separator may be.
  const auto plain = [](const std::u16string& field) {
    return std::all_of(field.begin(), field.end(), [](char16_t c) {
      return (c >= u'0' && c <= u'9') || c == u'+' || c == u'-' || IsBlank(c);
    });
  };
  const char16_t decimalSeparator =
      plain(fields[1]) && plain(fields[2]) ? u'.' : locale.DecimalSeparator();
  values.host = fields[0];
  values.facility = Convert(fields[1], "facility", decimalSeparator);
  values.severity = Convert(fields[2], "severity", decimalSeparator);
  values.message = fields[3];
}

}  // namespace korvane
