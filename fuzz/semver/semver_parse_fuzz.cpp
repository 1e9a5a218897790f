// Any bytes as one or two versions (split at the first line feed): parsing must not crash, a
// parsed version must read back the same from its own numbers and tag, and comparing must be
// consistent both ways.

#include <compare>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "lib/semver/semver.h"

using namespace quorvel::semver;

namespace {

std::string Canonical(const Version& v) {
  std::string text;
  for (const std::string& number : v.Numbers()) {
    if (number.empty() || (number.size() > 1 && number[0] == '0')) std::abort();
    text += (text.empty() ? "" : ".") + number;
  }
  if (!v.PreRelease().empty()) text += "-" + v.PreRelease();
  return text;
}

std::strong_ordering Reverse(std::strong_ordering order) { return 0 <=> order; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto newline = text.find('\n');
  auto first = Parse(text.substr(0, newline));
  if (first) {
    if (!(*first == *first)) std::abort();
    auto again = Parse(Canonical(*first));
    if (!again || !(*again == *first) || Canonical(*again) != Canonical(*first)) std::abort();
  }
  if (newline == std::string_view::npos) return 0;
  auto second = Parse(text.substr(newline + 1));
  if (first && second && (*first <=> *second) != Reverse(*second <=> *first)) std::abort();
  return 0;
}
