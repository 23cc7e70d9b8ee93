#include "platform/posix/certificate_der.h"

#include <algorithm>
#include <vector>

#include "base/text.h"
#include "base/unicode.h"

namespace korvane::posix {
namespace {

// DER's tags, as X.509 uses them.
enum Tag : unsigned char {
  kBoolean = 0x01,
  kInteger = 0x02,
  kBitString = 0x03,
  kOctetString = 0x04,
  kNull = 0x05,
  kOid = 0x06,
  kUtf8String = 0x0C,
  kPrintableString = 0x13,
  kT61String = 0x14,
  kIa5String = 0x16,
  kUtcTime = 0x17,
  kGeneralizedTime = 0x18,
  kVisibleString = 0x1A,
  kBmpString = 0x1E,
  kSequence = 0x30,
  kSet = 0x31,
  kVersion = 0xA0,          // [0] EXPLICIT
  kIssuerUniqueId = 0x81,   // [1] IMPLICIT BIT STRING
  kSubjectUniqueId = 0x82,  // [2] IMPLICIT BIT STRING
  kExtensions = 0xA3,       // [3] EXPLICIT
};

// The elements of an encoding, one after another. `strict` holds each length to its shortest
// form, as DER does; otherwise the long form is taken where the short one would do, as
// OpenSSL's decoder takes it.
class Elements {
 public:
  Elements(std::string_view der, bool strict) : rest_(der), strict_(strict) {}

  // The next element, whatever its tag; false when there is none whole.
  bool Next(unsigned char& tag, std::string_view& whole, std::string_view& contents) {
    if (rest_.size() < 2) return false;
    tag = static_cast<unsigned char>(rest_[0]);
    if ((tag & 0x1F) == 0x1F) return false;  // no tag of a certificate is that high
    std::size_t header = 2;
    std::size_t length = static_cast<unsigned char>(rest_[1]);
    if (length & 0x80) {
      const std::size_t octets = length & 0x7F;
      if (octets == 0 || octets > 4 || rest_.size() < 2 + octets) return false;
      if (strict_ && rest_[2] == 0) return false;
      length = 0;
      for (std::size_t i = 0; i < octets; ++i) {
        length = (length << 8) | static_cast<unsigned char>(rest_[2 + i]);
      }
      if (strict_ && length < 0x80) return false;
      header += octets;
    }
    if (rest_.size() - header < length) return false;
    whole = rest_.substr(0, header + length);
    contents = rest_.substr(header, length);
    rest_.remove_prefix(header + length);
    return true;
  }

  // The next element if it has the tag; false otherwise.
  bool Next(unsigned char wanted, std::string_view& contents) {
    std::string_view whole;
    return Peek(wanted) && Next(wanted, whole, contents);
  }

  bool Peek(unsigned char tag) const {
    return !rest_.empty() && static_cast<unsigned char>(rest_[0]) == tag;
  }
  bool Done() const { return rest_.empty(); }

 private:
  std::string_view rest_;
  bool strict_;
};

// The checks that OpenSSL's decoder makes of each primitive it converts.

bool IsInteger(std::string_view c) {
  if (c.empty()) return false;
  if (c.size() == 1) return true;
  const auto first = static_cast<unsigned char>(c[0]);
  const bool high = (static_cast<unsigned char>(c[1]) & 0x80) != 0;
  return !(first == 0x00 && !high) && !(first == 0xFF && high);
}

bool IsOid(std::string_view c) {
  if (c.empty() || (static_cast<unsigned char>(c.back()) & 0x80) != 0) return false;
  for (std::size_t i = 0; i < c.size(); ++i) {
    const bool starts = i == 0 || (static_cast<unsigned char>(c[i - 1]) & 0x80) == 0;
    if (starts && static_cast<unsigned char>(c[i]) == 0x80) return false;
  }
  return true;
}

bool IsBitString(std::string_view c) { return !c.empty() && c[0] == 0; }

bool IsTime(unsigned char tag, std::string_view c) {
  const std::size_t digits = tag == kUtcTime ? 12 : tag == kGeneralizedTime ? 14 : 0;
  return digits != 0 && c.size() == digits + 1 && c.back() == 'Z' &&
         std::all_of(c.begin(), c.end() - 1, [](char d) { return d >= '0' && d <= '9'; });
}

// A name's attribute value that OpenSSL's decoder brings to its canonical UTF-8 form.
bool IsNameString(unsigned char tag, std::string_view c) {
  switch (tag) {
    case kPrintableString:
    case kT61String:
    case kIa5String:
      return true;  // each octet a character
    case kUtf8String:
      return !CarriesUndecodedBytes(DecodeUtf8(c));
    case kBmpString:
      if (c.size() % 2 != 0) return false;
      for (std::size_t i = 0; i < c.size(); i += 2) {
        const auto unit = static_cast<char16_t>((static_cast<unsigned char>(c[i]) << 8) |
                                                static_cast<unsigned char>(c[i + 1]));
        if (IsSurrogate(unit)) return false;
      }
      return true;
    default:
      return false;
  }
}

// Elements, each whole and in DER, constructed ones down to their primitives.
bool IsWellFormed(std::string_view der) {
  Elements elements(der, true);
  while (!elements.Done()) {
    unsigned char tag = 0;
    std::string_view whole, contents;
    if (!elements.Next(tag, whole, contents)) return false;
    if ((tag & 0x20) != 0 && !IsWellFormed(contents)) return false;
  }
  return true;
}

bool IsAlgorithm(std::string_view c) {
  Elements elements(c, true);
  std::string_view oid, parameters;
  if (!elements.Next(kOid, oid) || !IsOid(oid)) return false;
  if (elements.Peek(kNull)) return elements.Next(kNull, parameters) && parameters.empty() &&
                                   elements.Done();
  if (elements.Peek(kOid)) return elements.Next(kOid, parameters) && IsOid(parameters) &&
                                  elements.Done();
  if (elements.Peek(kSequence)) {
    return elements.Next(kSequence, parameters) && IsWellFormed(parameters) && elements.Done();
  }
  return elements.Done();
}

bool IsName(std::string_view c) {
  Elements rdns(c, true);
  while (!rdns.Done()) {
    std::string_view rdn;
    if (!rdns.Next(kSet, rdn) || rdn.empty()) return false;
    Elements attributes(rdn, true);
    while (!attributes.Done()) {
      std::string_view attribute, oid, whole, value;
      unsigned char tag = 0;
      if (!attributes.Next(kSequence, attribute)) return false;
      Elements parts(attribute, true);
      if (!parts.Next(kOid, oid) || !IsOid(oid) || !parts.Next(tag, whole, value) ||
          !IsNameString(tag, value) || !parts.Done()) {
        return false;
      }
    }
  }
  return true;
}

bool IsValidity(std::string_view c) {
  Elements times(c, true);
  for (int i = 0; i < 2; ++i) {
    unsigned char tag = 0;
    std::string_view whole, time;
    if (!times.Next(tag, whole, time) || !IsTime(tag, time)) return false;
  }
  return times.Done();
}

bool IsKeyInfo(std::string_view c) {
  Elements parts(c, true);
  std::string_view algorithm, key;
  return parts.Next(kSequence, algorithm) && IsAlgorithm(algorithm) &&
         parts.Next(kBitString, key) && IsBitString(key) && parts.Done();
}

bool IsExtensions(std::string_view c) {
  Elements outer(c, true);
  std::string_view list;
  if (!outer.Next(kSequence, list) || list.empty() || !outer.Done()) return false;
  Elements extensions(list, true);
  while (!extensions.Done()) {
    std::string_view extension, oid, critical, value;
    if (!extensions.Next(kSequence, extension)) return false;
    Elements parts(extension, true);
    if (!parts.Next(kOid, oid) || !IsOid(oid)) return false;
    if (parts.Peek(kBoolean) && (!parts.Next(kBoolean, critical) || critical.size() != 1 ||
                                 (critical[0] != '\0' && critical[0] != '\xFF'))) {
      return false;
    }
    if (!parts.Next(kOctetString, value) || !parts.Done()) return false;
  }
  return true;
}

// The certificate's body, held to the grammar; its subject's whole encoding in `subject`.
bool IsBody(std::string_view c, std::string_view& subject) {
  Elements fields(c, true);
  std::string_view field, whole;
  unsigned char tag = 0;
  if (fields.Peek(kVersion)) {
    if (!fields.Next(kVersion, field)) return false;
    Elements inner(field, true);
    std::string_view number;
    if (!inner.Next(kInteger, number) || !IsInteger(number) || !inner.Done()) return false;
  }
  if (!fields.Next(kInteger, field) || !IsInteger(field)) return false;
  if (!fields.Next(kSequence, field) || !IsAlgorithm(field)) return false;
  if (!fields.Next(kSequence, field) || !IsName(field)) return false;
  if (!fields.Next(kSequence, field) || !IsValidity(field)) return false;
  if (!fields.Peek(kSequence) || !fields.Next(tag, whole, field) || !IsName(field)) return false;
  subject = whole;
  if (!fields.Next(kSequence, field) || !IsKeyInfo(field)) return false;
  for (const unsigned char identifier : {kIssuerUniqueId, kSubjectUniqueId}) {
    if (fields.Peek(identifier) && (!fields.Next(identifier, field) || !IsBitString(field))) {
      return false;
    }
  }
  if (fields.Peek(kExtensions) && (!fields.Next(kExtensions, field) || !IsExtensions(field))) {
    return false;
  }
  return fields.Done();
}

}  // namespace

std::string_view SubjectOf(std::string_view certificate) {
  Elements outer(certificate, true);
  std::string_view parts, body, algorithm, signature, subject;
  if (!outer.Next(kSequence, parts) || !outer.Done()) return {};
  Elements inner(parts, true);
  if (!inner.Next(kSequence, body) || !IsBody(body, subject)) return {};
  if (!inner.Next(kSequence, algorithm) || !IsAlgorithm(algorithm)) return {};
  if (!inner.Next(kBitString, signature) || !IsBitString(signature) || !inner.Done()) return {};
  return subject;
}

std::optional<std::string> NameKey(std::string_view name) {
  Elements outer(name, false);
  unsigned char tag = 0;
  std::string_view whole, rdns;
  if (!outer.Next(tag, whole, rdns) || tag != kSequence || !outer.Done()) return {};
  std::vector<std::string> attributes;
  Elements sets(rdns, false);
  while (!sets.Done()) {
    std::string_view rdn;
    if (!sets.Next(tag, whole, rdn) || tag != kSet) return {};
    Elements members(rdn, false);
    while (!members.Done()) {
      std::string_view attribute, oid, value;
      if (!members.Next(tag, whole, attribute) || tag != kSequence) return {};
      Elements parts(attribute, false);
      if (!parts.Next(tag, whole, oid) || tag != kOid) return {};
      if (!parts.Next(tag, whole, value) || !parts.Done()) return {};
      // UTF8String, PrintableString, T61String and IA5String hold ASCII as the same octets
      // in UTF-8, the form that names are compared in. (OpenSSL's decoder takes no
      // VisibleString in a name.)
      if (tag != kUtf8String && tag != kPrintableString && tag != kT61String &&
          tag != kIa5String) {
        return {};
      }
      std::string text;
      for (const char c : value) {
        if (static_cast<unsigned char>(c) >= 0x80) return {};
        if (c == ' ' || (c >= '\t' && c <= '\r')) continue;
        text += c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
      }
      // The type by its contents alone, whatever form its length was written in.
      std::string piece;
      for (const std::string_view part : {oid, std::string_view(text)}) {
        piece += static_cast<char>(part.size() >> 8);
        piece += static_cast<char>(part.size() & 0xFF);
        piece += part;
      }
      attributes.push_back(std::move(piece));
    }
  }
  std::sort(attributes.begin(), attributes.end());
  std::string key;
  for (const std::string& attribute : attributes) key += attribute;
  return key;
}

}  // namespace korvane::posix
