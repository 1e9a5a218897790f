/*
 * Checks only the first JSON value of a text for an overlong string or number, before it is
 * parsed. It walks the bytes once and counts object and list nesting in `depth`, without checking
 * the structure. It skips strings, including escaped quotes, and runs of number characters as
 * whole tokens. It returns the first token over its limit as an error naming the byte where the
 * token starts, and returns success once the first value ends.
 */
#include "lib/lenientjson/token_lengths.h"

#include <algorithm>
#include <string>

#include "lib/lenientjson/decode_budget.h"

namespace quorvel::lenientjson {
namespace {

bool IsNumberChar(char c) { return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E'; }

std::unexpected<Error> TooLong(std::string_view what, std::size_t length, std::size_t at, std::size_t limit) {
  return Fail("value: " + std::string(what) + " of " + std::to_string(length) + " bytes at byte " + std::to_string(at) +
              " is longer than the " + std::to_string(limit) + " bytes allowed");
}

}  // namespace

Status CheckTokenLengths(std::string_view text) {
  std::size_t depth = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (c == '"') {
      const std::size_t start = i++;
      while (i < text.size() && text[i] != '"') i += text[i] == '\\' ? 2 : 1;
      // `i` stops on the closing quote or at the end of an unterminated string, and an escape at
      // the very end can step one past it, which `min` absorbs; for `"ab"` the quote is at 3, so
      // the length is 3 - 0 - 1 = 2.
      const std::size_t length = std::min(i, text.size()) - start - 1;
      if (length > kMaxTextBytes) return TooLong("a text", length, start, kMaxTextBytes);
      ++i;
    } else if (IsNumberChar(c)) {
      const std::size_t start = i;
      while (i < text.size() && IsNumberChar(text[i])) ++i;
      // A run counts any mix of these characters, so "1e+5-" is one run of 5; only its length is
      // judged here.
      if (i - start > kMaxNumberChars) return TooLong("a number", i - start, start, kMaxNumberChars);
    } else {
      if (c == '{' || c == '[') {
        ++depth;
      } else if ((c == '}' || c == ']') && depth > 0) {
        --depth;
        // The bracket that brings the depth back to zero closes the first value, so nothing after
        // it is scanned.
        if (depth == 0) return {};
      } else if (depth == 0 && c != ' ' && c != '\t' && c != '\n' && c != '\r') {
        return {};  // a literal or a stray byte: the reader decides
      }
      ++i;
      continue;
    }
    // A string or number outside any object or list is the whole first value.
    if (depth == 0) return {};
  }
  return {};
}

}  // namespace quorvel::lenientjson
