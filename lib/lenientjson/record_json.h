#pragma once

// Records read from and written to JSON by their field tables (field.h).
//
// Reading: the first JSON value of the text is decoded and anything after it is ignored; the
// lenient rules of lenient_json.h apply; a value of the wrong kind, or an integer outside its
// field's range, fails the whole decode; members that are in no table are never read.
//
// Writing: compact JSON with the keys in table order; fields marked WhenEmpty::kLeftOut are left
// out when empty; bytes that are not UTF-8 are written as U+FFFD rather than failing.

#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "lib/errors/error.h"
#include "lib/lenientjson/field.h"
#include "lib/lenientjson/frames.h"
#include "lib/lenientjson/stream_decoder.h"

namespace quorvel::lenientjson {

template <Record T>
Result<T> DecodeRecord(std::string_view text) {
  T out{};
  QUORVEL_RETURN_IF_ERROR(DecodeObject(text, std::make_unique<RecordFrame<T>>(out)));
  return out;
}

// Compact JSON, ill-formed UTF-8 in a text replaced.
std::string Dump(const nlohmann::ordered_json& value);

template <Record T>
std::string EncodeRecord(const T& record) {
  return Dump(detail::ToJsonObject(record));
}

}  // namespace quorvel::lenientjson
