#pragma once

// Menu labels as the X11 menu shows them. The toolkit measures every label in full before the
// menu pops up, so a few thousand very long names took many seconds; a menu can show only about
// sixty characters anyway.

#include <cstddef>
#include <string>
#include <string_view>

namespace quorvel::fallback {

inline constexpr std::size_t kMaxLabelCharacters = 64;

// `label` if it has at most `max` characters, else its first `max - 1` characters and "…", cut
// between characters (never inside one, nor inside an escaped "__").
std::string CutLabel(std::string_view label, std::size_t max = kMaxLabelCharacters);

}  // namespace quorvel::fallback
