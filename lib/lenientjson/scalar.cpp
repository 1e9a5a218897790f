/*
 * Turns a scalar handed over by the streaming reader into either an error description or a field's
 * value. Every reader returns success without touching the field when the value is null.
 */
#include "lib/lenientjson/scalar.h"

#include <cfloat>
#include <cmath>

#include "lib/text/excerpt.h"

namespace quorvel::lenientjson {

std::string Scalar::Describe() const {
  switch (kind) {
    case Kind::kNull: return "null";
    case Kind::kBool: return boolean ? "true" : "false";
    case Kind::kInt: return std::to_string(integer);
    case Kind::kUint: return std::to_string(unsigned_integer);
    // A float is shown from its literal text, cut to an excerpt, so 1e3 appears as written rather
    // than as a converted double.
    case Kind::kFloat: return text::Excerpt(*text);
    case Kind::kString: return "a string";
  }
  return "a value";
}

std::unexpected<Error> WrongValue(const Scalar& value, std::string_view as) {
  return Fail("cannot read " + value.Describe() + " as " + std::string(as));
}

std::unexpected<Error> WrongNested(bool object, std::string_view as) {
  return Fail(std::string("cannot read ") + (object ? "an object" : "a list") + " as " + std::string(as));
}

Status ReadText(const Scalar& value, std::string& out) {
  if (value.kind == Scalar::Kind::kNull) return {};
  if (value.kind != Scalar::Kind::kString) return WrongValue(value, "text");
  out = *value.text;
  return {};
}

Status ReadBool(const Scalar& value, bool& out) {
  if (value.kind == Scalar::Kind::kNull) return {};
  if (value.kind != Scalar::Kind::kBool) return WrongValue(value, "a boolean");
  out = value.boolean;
  return {};
}

// Integers and floats are all widened to double first. The result must be finite and no larger in
// magnitude than FLT_MAX, so 1e39 fails while 1e38 is stored after rounding to float.
Status ReadFloat32(const Scalar& value, float& out) {
  double d = 0;
  switch (value.kind) {
    case Scalar::Kind::kNull: return {};
    case Scalar::Kind::kInt: d = static_cast<double>(value.integer); break;
    case Scalar::Kind::kUint: d = static_cast<double>(value.unsigned_integer); break;
    case Scalar::Kind::kFloat: d = value.floating; break;
    default: return WrongValue(value, "a number");
  }
  if (!std::isfinite(d) || std::fabs(d) > FLT_MAX) return WrongValue(value, "a 32-bit float");
  out = static_cast<float>(d);
  return {};
}

}  // namespace quorvel::lenientjson
