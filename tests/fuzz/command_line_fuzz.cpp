// Splitting and the 16-bit conversion: the fields are those of the splitting rule taken one
// character at a time, no field holds a double quote or more characters than the text, and
// each conversion agrees with an exact reference worked out on the digits as
// text.

#include <cstdlib>
#include <optional>

#include "base/failure.h"
#include "base/text.h"
#include "cmdline/convert_int16.h"
#include "cmdline/split_arguments.h"
#include "fuzz_input.h"

namespace korvane {
namespace {

// -1, 0 or 1 as the decimal digit string a is below, equal to or above b (no leading zeros).
int CompareDigits(const std::u16string& a, const std::u16string& b) {
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  return a < b ? -1 : a > b ? 1 : 0;
}

// The splitting rule, one character at a time: a quote toggles quoting and is dropped, a blank
// outside quotes ends one of the first three fields, everything else is appended.
Fields ReferenceSplit(std::u16string_view text) {
  Fields fields;
  std::size_t field = 0;
  bool quoted = false;
  for (const char16_t c : text) {
    if (c == u'"') {
      quoted = !quoted;
    } else if (!quoted && IsBlank(c) && field < 3) {
      ++field;
    } else {
      fields[field] += c;
    }
  }
  return fields;
}

// What the conversion must give: nullopt for a type mismatch, 99999 for an overflow.
std::optional<int> Reference(std::u16string_view text, char16_t separator) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  bool negative = false;
  if (!text.empty() && (text.front() == u'+' || text.front() == u'-')) {
    negative = text.front() == u'-';
    text.remove_prefix(1);
  }
  std::u16string whole, fraction;
  std::size_t i = 0;
  for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i) whole += text[i];
  if (i < text.size() && text[i] == separator) {
    for (++i; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i) fraction += text[i];
  }
  if (i != text.size() || whole.size() + fraction.size() == 0) return std::nullopt;
  while (!whole.empty() && whole.front() == u'0') whole.erase(0, 1);
  while (!fraction.empty() && fraction.back() == u'0') fraction.pop_back();
  // The fraction against one half, as digit strings: "5" is exactly a half.
  const int half = fraction.empty() ? -1 : fraction < u"5" ? -1 : fraction == u"5" ? 0 : 1;
  if (CompareDigits(whole, u"40000") >= 0) return 99999;
  int value = whole.empty() ? 0 : std::atoi(std::string(whole.begin(), whole.end()).c_str());
  if (half > 0 || (half == 0 && value % 2 == 1)) ++value;
  if (negative) value = -value;
  if (value < -32768 || value > 32767) return 99999;
  return value;
}

}  // namespace
}  // namespace korvane

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace korvane;
  fuzz::Input input(data, size);
  const char16_t separator = input.Byte() % 2 ? u',' : u'.';
  const std::u16string text = input.RestAsText();
  Fields fields;
  try {
    SplitArguments(text, fields);
  } catch (const Failure& failure) {
    if (failure.kind() != FailureKind::kOverflow || text.size() < 32767) std::abort();
    return 0;
  }
  if (text.size() >= 32767 || fields != ReferenceSplit(text)) std::abort();
  std::size_t total = 0;
  for (const std::u16string& field : fields) {
    if (field.find(u'"') != std::u16string::npos) std::abort();
    total += field.size();
  }
  if (total > text.size()) std::abort();
  for (const std::u16string& field : {fields[1], fields[2], text}) {
    std::optional<int> got;
    try {
      got = ConvertToInt16(field, separator);
    } catch (const Failure& failure) {
      if (failure.kind() == FailureKind::kOverflow)
        got = 99999;
      else if (failure.kind() != FailureKind::kTypeMismatch)
        std::abort();
    }
    if (got != Reference(field, separator)) std::abort();
  }
  return 0;
}
