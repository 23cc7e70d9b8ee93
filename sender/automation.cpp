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
  v.vt = VarType::kBool;
  v.iVal = value ? kVariantTrue : kVariantFalse;
  return v;
}

Variant Variant::RefI2(std::int16_t& value) {
  Variant v;
  v.vt = VarType::kByRefI2;
  v.piVal = &value;
  return v;
}

Variant Variant::RefBstr(std::u16string& value) {
  Variant v;
  v.vt = VarType::kByRefBstr;
  v.pbstrVal = &value;
  return v;
}

bool VariantToBool(const Variant& value) {
  switch (value.vt) {
    case VarType::kEmpty:
      return false;
    case VarType::kBool:
    case VarType::kI2:
      return value.iVal != 0;
    case VarType::kI4:
      return value.lVal != 0;
    case VarType::kByRefI2:
      return *value.piVal != 0;
    default:
      throw Failure::TypeMismatch();
  }
}

const std::u16string& TextArgument(const DispParams& params, std::size_t index) {
  const Variant& v = Argument(params, index);
  if (v.vt == VarType::kBstr) return v.bstrVal;
  if (v.vt == VarType::kByRefBstr && v.pbstrVal != nullptr) return *v.pbstrVal;
  throw Failure::TypeMismatch();
}

std::int16_t Int16Argument(const DispParams& params, std::size_t index) {
  const Variant& v = Argument(params, index);
  if (v.vt == VarType::kI2) return v.iVal;
  if (v.vt == VarType::kByRefI2 && v.piVal != nullptr) return *v.piVal;
  throw Failure::TypeMismatch();
}

}  // namespace korvane
