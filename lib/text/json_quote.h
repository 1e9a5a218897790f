#pragma once

// JSON string literals escaped for web use, as the common encoders write them: <, > and & as
// \u escapes, so a value can sit inside HTML or a script; U+2028 and U+2029 escaped; bytes
// that are not UTF-8 replaced by U+FFFD, so the output always reads back.

#include <string>
#include <string_view>

namespace quorvel::text {

struct JsonQuoteOptions {
  // Backspace and form feed as "\b" and "\f" rather than "\u0008" and "\u000c" (a file whose
  // layout was fixed that way keeps it).
  bool short_backspace_and_form_feed = false;
};

// `text` as a JSON string literal, quotes included.
std::string JsonQuote(std::string_view text, JsonQuoteOptions options = {});

// Appends the literal to `out`.
void AppendJsonQuoted(std::string& out, std::string_view text, JsonQuoteOptions options = {});

}  // namespace quorvel::text
