#pragma once

// The daemon's lenient JSON rules, shared by every decoder of what it and its peers send:
//   - a member selects the field with exactly its name, otherwise the first field whose name
//     differs only in letter case; members that select no field are ignored;
//   - null leaves a field as it is (its zero value in a fresh record);
//   - integers must be integer literals that fit the field's type.
// Letter case is folded the way the daemon folds it: ASCII letters, plus the four non-ASCII
// letters that fold onto ASCII ones (U+017F and U+212A onto s and k, U+0130 and U+0131 onto i).

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "lib/errors/error.h"
#include "lib/text/utf8.h"

namespace quorvel::lenientjson {

// Text that is not UTF-8 is read with every bad byte replaced by U+FFFD, as the daemon's decoder
// reads such text instead of refusing it.
using text::RepairUtf8;

// True when `key` names `name` (ASCII) once letter case is ignored.
bool KeyFolds(std::string_view name, std::string_view key);

// Index among `names` of the field `key` selects, or nullopt for a member to ignore.
std::optional<std::size_t> MatchKey(std::span<const std::string_view> names, std::string_view key);

// The integer the reader produced, when it fits T.
template <std::integral T>
std::optional<T> FitInteger(std::int64_t value) {
  if (!std::in_range<T>(value)) return std::nullopt;
  return static_cast<T>(value);
}
template <std::integral T>
std::optional<T> FitInteger(std::uint64_t value) {
  if (!std::in_range<T>(value)) return std::nullopt;
  return static_cast<T>(value);
}

// The reader's own error text with the token it quotes ("...; last read: '<token>'"), which is
// the peer's text and may be the whole input, cut to an excerpt like any other quoted value.
std::string ExcerptParseError(std::string_view message);

// Field readers over a parsed value. They fail with "cannot read <value> as <kind>" and never
// quote a text (it may be a secret).
std::string Describe(const nlohmann::ordered_json& value);

Status Read(const nlohmann::ordered_json& value, std::string& out);
Status Read(const nlohmann::ordered_json& value, bool& out);

template <std::integral T>
requires(!std::same_as<T, bool>) Status Read(const nlohmann::ordered_json& value, T& out) {
  if (value.is_null()) return {};
  std::optional<T> fitted;
  if (value.is_number_unsigned()) {
    fitted = FitInteger<T>(value.get<std::uint64_t>());
  } else if (value.is_number_integer()) {
    fitted = FitInteger<T>(value.get<std::int64_t>());
  }
  if (!fitted) {
    return Fail("cannot read " + Describe(value) + " as " + (std::is_signed_v<T> ? "a signed " : "an unsigned ") +
                std::to_string(sizeof(T) * 8) + "-bit integer");
  }
  out = *fitted;
  return {};
}

}  // namespace quorvel::lenientjson
