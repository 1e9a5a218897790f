#include "fallback/labels.h"

#include "lib/text/utf8.h"

namespace quorvel::fallback {

std::string CutLabel(std::string_view label, std::size_t max) {
  if (label.size() <= max || max == 0) return std::string(label);  // bytes bound characters
  std::size_t characters = 0;
  std::size_t cut = 0;  // bytes of the first max - 1 characters
  for (std::size_t at = 0; at < label.size(); ++characters) {
    if (characters == max - 1) cut = at;
    const text::Utf8Char c = text::DecodeUtf8(label, at);
    at += c.length == 0 ? 1 : c.length;
  }
  if (characters <= max) return std::string(label);
  // "__" is one underscore shown; a lone "_" left at the end would mark the ellipsis as a mnemonic.
  std::size_t underscores = 0;
  while (underscores < cut && label[cut - 1 - underscores] == '_') ++underscores;
  if (underscores % 2 == 1) --cut;
  return std::string(label.substr(0, cut)) + "…";
}

}  // namespace quorvel::fallback
