#pragma once

// The automation surface through which the program reaches the sender component: variants,
// an argument array in reversed order, and invoke by dispatch id. The program holds no names
// for the component's operations, only their ids.

#include <cstdint>
#include <span>
#include <string>

namespace korvane {

/// The automation type codes that the program uses: a reference to the caller's variable is
/// the type's code with the by-reference bit, 0x4000, set.
enum class VarType : std::uint16_t {
  kEmpty = 0,
  kI2 = 2,
  kI4 = 3,
  kBstr = 8,
  kBool = 11,
  kByRefI2 = 0x4002,
  kByRefBstr = 0x4008,
};

/// The automation Booleans: true has all sixteen bits set.
inline constexpr std::int16_t kVariantTrue = -1;
inline constexpr std::int16_t kVariantFalse = 0;

/// An automation value: by value for kI2, kI4, kBool and kBstr, or a reference to the caller's
/// variable for kByRefI2 and kByRefBstr.
struct Variant {
  VarType vt = VarType::kEmpty;
  std::int16_t iVal = 0;  // kI2, and kBool as kVariantTrue or kVariantFalse
  std::int32_t lVal = 0;  // kI4
  std::u16string bstrVal;
  std::int16_t* piVal = nullptr;
  std::u16string* pbstrVal = nullptr;

  static Variant Bool(bool value);
  static Variant RefI2(std::int16_t& value);
  static Variant RefBstr(std::u16string& value);
};

using DispId = std::int32_t;

enum class InvokeKind { kMethod, kPropertyGet, kPropertyPut };

/// The arguments of one call, last argument first, as automation has it.
struct DispParams {
  std::span<Variant> rgvarg;
};

/// An automation object. Invoke raises a Failure for an id it does not know, for the wrong
/// kind of call or for an argument of the wrong type, and for any failure of the operation.
class Dispatch {
 public:
  virtual ~Dispatch() = default;
  virtual Variant Invoke(DispId id, InvokeKind kind, const DispParams& params) = 0;
};

/// Converts a variant to a Boolean as automation does: numbers are true when non-zero.
/// A value that has no Boolean reading raises the type-mismatch failure.
bool VariantToBool(const Variant& value);

/// Reads argument `index` (0 is the last argument) as a text, by value or by reference.
const std::u16string& TextArgument(const DispParams& params, std::size_t index);
/// Reads argument `index` as a signed 16-bit integer, by value or by reference.
std::int16_t Int16Argument(const DispParams& params, std::size_t index);

}  // namespace korvane
