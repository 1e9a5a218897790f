#include "lib/text/json_quote.h"

#include <cstdint>

#include "lib/text/utf8.h"

namespace quorvel::text {
namespace {

void AppendUnicodeEscape(std::string& out, char32_t code) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += "\\u";
  // Four hex digits, highest nibble first; only codes below 0x10000 reach this function, so four
  // digits suffice.
  for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(static_cast<std::uint32_t>(code) >> shift) & 0xF];
}

// The short escape of `code`, or "" when it has none.
std::string_view ShortEscape(char32_t code, const JsonQuoteOptions& options) {
  switch (code) {
    case '"': return "\\\"";
    case '\\': return "\\\\";
    case '\n': return "\\n";
    case '\r': return "\\r";
    case '\t': return "\\t";
    case '\b': return options.short_backspace_and_form_feed ? "\\b" : "";
    case '\f': return options.short_backspace_and_form_feed ? "\\f" : "";
    default: return "";
  }
}

bool NeedsUnicodeEscape(char32_t code) {
  return code < 0x20 || code == '<' || code == '>' || code == '&' || code == 0x2028 || code == 0x2029;
}

}  // namespace

void AppendJsonQuoted(std::string& out, std::string_view text, JsonQuoteOptions options) {
  out += '"';
  for (std::size_t at = 0; at < text.size();) {
    const Utf8Char c = DecodeUtf8(text, at);
    if (c.length == 0) {
      out += "\\ufffd";
      ++at;
      continue;
    }
    if (const std::string_view escape = ShortEscape(c.code, options); !escape.empty()) {
      out += escape;
    } else if (NeedsUnicodeEscape(c.code)) {
      AppendUnicodeEscape(out, c.code);
    } else {
      // The input bytes are copied as they are, since the decoder has already accepted them as
      // well formed.
      out.append(text.substr(at, c.length));
    }
    at += c.length;
  }
  out += '"';
}

std::string JsonQuote(std::string_view text, JsonQuoteOptions options) {
  std::string out;
  out.reserve(text.size() + 2);
  AppendJsonQuoted(out, text, options);
  return out;
}

}  // namespace quorvel::text
