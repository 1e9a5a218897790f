#include "lib/text/display_name.h"

#include <algorithm>
#include <vector>

#include "lib/text/utf8.h"

namespace quorvel::text {
namespace {

constexpr char32_t kReplacement = 0xFFFD;
constexpr char32_t kVisibleBlank = 0x2423;  // ␣
constexpr char32_t kEllipsis = 0x2026;      // …

bool IsControl(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

// Characters that change how the text around them is ordered or shown without showing anything
// themselves.
bool IsHiddenFormatting(char32_t c) {
  return c == 0x00AD ||                     // soft hyphen
         c == 0x034F ||                     // combining grapheme joiner
         c == 0x061C ||                     // Arabic letter mark
         c == 0x115F || c == 0x1160 ||      // Hangul fillers
         c == 0x17B4 || c == 0x17B5 ||      // Khmer inherent vowels
         c == 0x180E ||                     // Mongolian vowel separator
         (c >= 0x200B && c <= 0x200F) ||    // zero-width space, non-joiner, joiner; LRM, RLM
         (c >= 0x2028 && c <= 0x202E) ||    // line and paragraph separators; embeddings, overrides
         (c >= 0x2060 && c <= 0x206F) ||    // word joiner, invisible operators, isolates, deprecated
         c == 0x3164 || c == 0xFFA0 ||      // Hangul fillers
         c == 0xFEFF ||                     // zero-width no-break space
         (c >= 0xFFF9 && c <= 0xFFFB) ||    // interlinear annotation
         (c >= 0x1D173 && c <= 0x1D17A) ||  // musical formatting
         (c >= 0xE0000 && c <= 0xE007F);    // tags
}

// Characters that show as empty space.
bool IsBlank(char32_t c) {
  return c == 0x20 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x202F || c == 0x205F ||
         c == 0x2800 || c == 0x3000;
}

void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

}  // namespace

std::string DisplayName(std::string_view name, std::size_t maxChars) {
  // Only what can be shown is decoded: a name of a million characters costs no more than the cut.
  const std::size_t wanted = maxChars + 1;
  std::vector<char32_t> chars;
  chars.reserve(std::min(name.size(), wanted));
  bool onlyBlanks = true;
  std::size_t at = 0;
  for (; at < name.size() && chars.size() < wanted;) {
    const Utf8Char decoded = DecodeUtf8(name, at);
    char32_t c = decoded.length == 0 ? kReplacement : decoded.code;
    at += decoded.length == 0 ? 1 : decoded.length;
    if (IsControl(c) || IsHiddenFormatting(c)) c = kReplacement;
    onlyBlanks = onlyBlanks && IsBlank(c);
    chars.push_back(c);
  }
  if (onlyBlanks) {
    for (char32_t& c : chars) c = kVisibleBlank;
  }
  if (chars.size() > maxChars) {
    chars.resize(maxChars > 0 ? maxChars - 1 : 0);
    if (maxChars > 0) chars.push_back(kEllipsis);
  }
  std::string out;
  out.reserve(chars.size() * 2);
  for (char32_t c : chars) AppendUtf8(out, c);
  return out;
}

}  // namespace quorvel::text
