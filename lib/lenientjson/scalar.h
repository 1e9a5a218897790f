#pragma once

// One scalar JSON value as the streaming reader hands it over, and the lenient readers that put it
// into a field. Null always leaves a field as it is (its zero value in a fresh record).

#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "lib/errors/error.h"
#include "lib/lenientjson/lenient_json.h"

namespace quorvel::lenientjson {

struct Scalar {
  enum class Kind { kNull, kBool, kInt, kUint, kFloat, kString } kind = Kind::kNull;
  bool boolean = false;
  std::int64_t integer = 0;
  std::uint64_t unsigned_integer = 0;
  double floating = 0;
  const std::string* text = nullptr;  // the number's text for kFloat, the value for kString

  // What an error shows: the value for null, booleans and numbers, never a text (it may be a secret).
  std::string Describe() const;
};

// "cannot read <value> as <as>".
std::unexpected<Error> WrongValue(const Scalar& value, std::string_view as);
// "cannot read an object as <as>" or "cannot read a list as <as>".
std::unexpected<Error> WrongNested(bool object, std::string_view as);

Status ReadText(const Scalar& value, std::string& out);
Status ReadBool(const Scalar& value, bool& out);
Status ReadFloat32(const Scalar& value, float& out);

template <std::integral Int>
requires(!std::same_as<Int, bool>) Status ReadInteger(const Scalar& value, Int& out) {
  std::optional<Int> fitted;
  switch (value.kind) {
    case Scalar::Kind::kNull: return {};
    case Scalar::Kind::kInt: fitted = FitInteger<Int>(value.integer); break;
    case Scalar::Kind::kUint: fitted = FitInteger<Int>(value.unsigned_integer); break;
    default: break;
  }
  if (!fitted) {
    return WrongValue(value, std::string(std::is_signed_v<Int> ? "a signed " : "an unsigned ") +
                                 std::to_string(sizeof(Int) * 8) + "-bit integer");
  }
  out = *fitted;
  return {};
}

}  // namespace quorvel::lenientjson
