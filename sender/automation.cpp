#include "sender/automation.h"

#include "base/failure.h"

namespace korvane {
namespace {

const Variant& Argument(const DispParams& params, std::size_t index) {
  if (index >= params.rgvarg.size()) throw Failure("Argument not optional");
  return params.rgvarg[index];
}

}  // namespace

Variant Variant::Bool(bool value) {
  Variant v;
  v.vt = VT_BOOL;
  v.iVal = value ? VARIANT_TRUE : VARIANT_FALSE;
  return v;
}

Variant Variant::RefI2(std::int16_t& value) {
  Variant v;
  v.vt = VT_BYREF | VT_I2;
  v.piVal = &value;
  return v;
}

Variant Variant::RefBstr(std::u16string& value) {
  Variant v;
  v.vt = VT_BYREF | VT_BSTR;
  v.pbstrVal = &value;
  return v;
}

bool VariantToBool(const Variant& value) {
  switch (value.vt) {
    case VT_EMPTY:
      return false;
    case VT_BOOL:
    case VT_I2:
      return value.iVal != 0;
    case VT_I4:
      return value.lVal != 0;
    case VT_BYREF | VT_I2:
      return *value.piVal != 0;
    default:
      throw Failure::TypeMismatch();
  }
}

const std::u16string& TextArgument(const DispParams& params, std::size_t index) {
  const Variant& v = Argument(params, index);
  if (v.vt == VT_BSTR) return v.bstrVal;
  if (v.vt == (VT_BYREF | VT_BSTR) && v.pbstrVal != nullptr) return *v.pbstrVal;
  throw Failure::TypeMismatch();
}

std::int16_t Int16Argument(const DispParams& params, std::size_t index) {
  const Variant& v = Argument(params, index);
  if (v.vt == VT_I2) return v.iVal;
  if (v.vt == (VT_BYREF | VT_I2) && v.piVal != nullptr) return *v.piVal;
  throw Failure::TypeMismatch();
}

}  // namespace korvane
