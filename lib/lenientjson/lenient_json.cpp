#include "lib/lenientjson/lenient_json.h"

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

// Length of the valid UTF-8 sequence at the start of `text`, or 0.
std::size_t ValidSequence(std::string_view text) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(0);
  if (lead < 0x80) return 1;
  std::size_t length = 0;
  unsigned char low = 0x80, high = 0xbf;  // the range of the second byte
  if (lead >= 0xc2 && lead <= 0xdf) {
    length = 2;
  } else if (lead >= 0xe0 && lead <= 0xef) {
    length = 3;
    if (lead == 0xe0) low = 0xa0;   // no overlong forms
    if (lead == 0xed) high = 0x9f;  // no surrogates
  } else if (lead >= 0xf0 && lead <= 0xf4) {
    length = 4;
    if (lead == 0xf0) low = 0x90;
    if (lead == 0xf4) high = 0x8f;  // nothing above U+10FFFF
  } else {
    return 0;
  }
  if (text.size() < length || byte(1) < low || byte(1) > high) return 0;
  for (std::size_t i = 2; i < length; ++i) {
    if (byte(i) < 0x80 || byte(i) > 0xbf) return 0;
  }
  return length;
}

}  // namespace

std::string RepairUtf8(std::string_view text) {
  std::string repaired;
  repaired.reserve(text.size());
  while (!text.empty()) {
    const std::size_t length = ValidSequence(text);
    if (length == 0) {
      repaired += "\xef\xbf\xbd";
      text.remove_prefix(1);
    } else {
      repaired.append(text.substr(0, length));
      text.remove_prefix(length);
    }
  }
  return repaired;
}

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

std::optional<std::size_t> MatchKey(std::span<const std::string_view> names, std::string_view key) {
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] == key) return i;
  }
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (KeyFolds(names[i], key)) return i;
  }
  return std::nullopt;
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
