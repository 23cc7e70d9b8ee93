#pragma once

// The automation surface through which the program reaches the sender component: variants,
// an argument array in reversed order, and invoke by dispatch id. The program holds no names
// for the component's operations, only their ids.

#include <cstdint>
#include <span>
#include <string>

namespace korvane {

enum VarType : std::uint16_t {
  VT_EMPTY = 0,
  VT_I2 = 2,
  VT_I4 = 3,
  VT_BSTR = 8,
  VT_BOOL = 11,
  VT_BYREF = 0x4000,
};

inline constexpr std::int16_t VARIANT_TRUE = -1;  // all sixteen bits set
inline constexpr std::int16_t VARIANT_FALSE = 0;

/// An automation value: by value for VT_I2, VT_I4, VT_BOOL and VT_BSTR, or a reference to the
/// caller's variable for VT_BYREF|VT_I2 and VT_BYREF|VT_BSTR.
struct Variant {
  std::uint16_t vt = VT_EMPTY;
  std::int16_t iVal = 0;  // VT_I2, and VT_BOOL as VARIANT_TRUE or VARIANT_FALSE
  std::int32_t lVal = 0;  // VT_I4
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
