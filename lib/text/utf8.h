#pragma once

// The one UTF-8 decoder: well-formed sequences as RFC 3629 defines them (no overlong forms, no
// surrogates, nothing above U+10FFFF). Callers decide what to do with a bad byte.

#include <cstddef>
#include <string>
#include <string_view>

namespace quorvel::text {

struct Utf8Char {
  char32_t code = 0;
  std::size_t length = 0;  // bytes taken; 0 when the bytes at the position are not well formed
};

// The character that starts at `text[at]` (`at` must be inside `text`).
Utf8Char DecodeUtf8(std::string_view text, std::size_t at);

bool IsValidUtf8(std::string_view text);

inline constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";  // U+FFFD

// `text` with every byte that does not belong to a well-formed sequence replaced by U+FFFD.
std::string RepairUtf8(std::string_view text);

}  // namespace quorvel::text
