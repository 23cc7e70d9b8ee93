#include "platform/locale.h"

#include <windows.h>

namespace korvane {
namespace {

class Win32Locale final : public Locale {
 public:
  char16_t DecimalSeparator() override {
    wchar_t separator[8] = {};
    if (GetLocaleInfoEx(LOCALE_NAME_USER_DEFAULT, LOCALE_SDECIMAL, separator, 8) < 2) return u'.';
    return static_cast<char16_t>(separator[0]);
  }
};

}  // namespace

Locale& SystemLocale() {
  static Win32Locale locale;
  return locale;
}

}  // namespace korvane
