#include "lib/systray/text.h"

#include "lib/text/utf8.h"

namespace quorvel::systray::detail {

std::string RepairUtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    // NUL is well formed but D-Bus refuses it in a string, so it is replaced as well.
    const std::size_t length = text[at] == '\0' ? 0 : text::DecodeUtf8(text, at).length;
    if (length == 0) {
      out += text::kReplacementCharacter;
      ++at;
      continue;
    }
    out.append(text.substr(at, length));
    at += length;
  }
  return out;
}

std::string MenuLabel(std::string_view title) {
  const std::string repaired = RepairUtf8(title);
  std::string out;
  out.reserve(repaired.size() + 4);
  for (char c : repaired) {
    out += c;
    if (c == '_') out += '_';
  }
  return out;
}

}  // namespace quorvel::systray::detail
