/*
 * Escapes the three characters that markup readers treat specially and copies every other byte
 * unchanged, so outside text is shown literally.
 */
#include "lib/notifications/markup.h"

namespace quorvel::notifications {

std::string EscapeMarkup(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default: out += c;
    }
  }
  return out;
}

}  // namespace quorvel::notifications
