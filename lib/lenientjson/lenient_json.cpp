/*
 * Implements the member-name matching and the readers over a parsed nlohmann tree. MatchKey tries
 * every name for an exact match before any folded one. KeyFolds walks a name and a key side by
 * side, consuming one key byte per ASCII letter or a whole multi-byte sequence from the fold
 * table. ExcerptParseError shortens only the quoted token in a reader error. Describe supplies the
 * value shown in every "cannot read" error, so no text is ever quoted.
 */
#include "lib/lenientjson/lenient_json.h"

#include "lib/text/excerpt.h"

namespace quorvel::lenientjson {
namespace {

char AsciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The non-ASCII letters whose folded form is an ASCII letter, as UTF-8.
struct Fold {
  std::string_view bytes;
  char ascii;
};
constexpr Fold kNonAsciiFolds[] = {
    {"\xc5\xbf", 's'},      // U+017F long s
    {"\xe2\x84\xaa", 'k'},  // U+212A Kelvin sign
    {"\xc4\xb0", 'i'},      // U+0130 capital I with dot above
    {"\xc4\xb1", 'i'},      // U+0131 dotless i
};

}  // namespace

// Each name byte consumes either one ASCII key byte or one whole fold sequence. For name "Token"
// and a key with the three-byte Kelvin sign in place of k, k goes 0, 1, 2, 5, 6, 7 and ends equal
// to the key's seven bytes. The last check rejects a key with bytes left over, such as "tokens".
bool KeyFolds(std::string_view name, std::string_view key) {
  std::size_t k = 0;
  for (char want : name) {
    if (k >= key.size()) return false;
    const char got = key[k];
    if (static_cast<unsigned char>(got) < 0x80) {
      if (AsciiLower(got) != AsciiLower(want)) return false;
      ++k;
      continue;
    }
    bool folded = false;
    for (const Fold& fold : kNonAsciiFolds) {
      if (fold.ascii == AsciiLower(want) && key.substr(k).starts_with(fold.bytes)) {
        k += fold.bytes.size();
        folded = true;
        break;
      }
    }
    if (!folded) return false;
  }
  return k == key.size();
}

// Two passes, so an exact name wins over an earlier folded one: with names Token and token, key
// "token" gives index 2, not 1.
std::optional<std::size_t> MatchKey(std::span<const std::string_view> names, std::string_view key) {
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] == key) return i;
  }
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (KeyFolds(names[i], key)) return i;
  }
  return std::nullopt;
}

std::string ExcerptParseError(std::string_view message) {
  constexpr std::string_view kLastRead = "last read: '";
  const auto at = message.find(kLastRead);
  if (at == std::string_view::npos) return text::Excerpt(message);
  std::string_view token = message.substr(at + kLastRead.size());
  if (token.ends_with('\'')) token.remove_suffix(1);
  return std::string(message.substr(0, at + kLastRead.size())) + text::Excerpt(token) + "'";
}

std::string Describe(const nlohmann::ordered_json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::null: return "null";
    case nlohmann::json::value_t::boolean: return value.get<bool>() ? "true" : "false";
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned:
    case nlohmann::json::value_t::number_float: return value.dump();
    case nlohmann::json::value_t::string: return "a string";
    case nlohmann::json::value_t::array: return "a list";
    case nlohmann::json::value_t::object: return "an object";
    default: return "a value";
  }
}

Status Read(const nlohmann::ordered_json& value, std::string& out) {
  if (value.is_null()) return {};
  if (!value.is_string()) return Fail("cannot read " + Describe(value) + " as text");
  out = value.get_ref<const std::string&>();
  return {};
}

Status Read(const nlohmann::ordered_json& value, bool& out) {
  if (value.is_null()) return {};
  if (!value.is_boolean()) return Fail("cannot read " + Describe(value) + " as a boolean");
  out = value.get<bool>();
  return {};
}

}  // namespace quorvel::lenientjson
