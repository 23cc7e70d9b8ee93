#include "platform/locale.h"

#include <langinfo.h>
#include <locale.h>

#include <string>

#include "base/unicode.h"

namespace korvane {
namespace {

class PosixLocale final : public Locale {
 public:
  char16_t DecimalSeparator() override {
    // The user's number format as the environment names it (LC_ALL, LC_NUMERIC, LANG), read
    // without changing the process's own locale. A locale that is not installed reads as "C".
    locale_t user = newlocale(LC_NUMERIC_MASK, "", static_cast<locale_t>(0));
    if (user == static_cast<locale_t>(0)) return u'.';
    const std::u16string point = DecodeUtf8(nl_langinfo_l(RADIXCHAR, user));
    freelocale(user);
    return point.empty() ? u'.' : point.front();
  }
};

}  // namespace

Locale& SystemLocale() {
  static PosixLocale locale;
  return locale;
}

}  // namespace korvane
