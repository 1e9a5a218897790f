#include "lib/text/excerpt.h"

namespace quorvel::text {
namespace {

bool IsContinuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

}  // namespace

std::string Excerpt(std::string_view text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return std::string(text);
  std::size_t cut = max_bytes;
  // Back off to the start of the sequence the bound falls in (at most three continuation bytes;
  // further back the text was not UTF-8 anyway and any byte boundary will do).
  for (int back = 0; back < 3 && cut > 0 && IsContinuation(static_cast<unsigned char>(text[cut])); ++back) --cut;
  std::string out(text.substr(0, cut));
  out += "\xE2\x80\xA6 (";
  out += std::to_string(text.size());
  out += " bytes)";
  return out;
}

}  // namespace quorvel::text
