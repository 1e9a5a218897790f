#pragma once

// Names from outside (resources, organizations, exit nodes, addresses) as a menu, a tooltip or a
// notification shows them. Only for showing: what is passed on to the service or a launcher, and
// the keys preferences are stored under, keep the name as it came.

#include <cstddef>
#include <string>
#include <string_view>

namespace quorvel::text {

// About what a menu entry holds without stretching across the screen.
inline constexpr std::size_t kDisplayNameChars = 64;

// `name` made safe to show:
// - control characters (C0 with newline and tab, DEL, C1) and the characters that reorder or hide
//   text (bidirectional embeddings, overrides, isolates and marks; zero-width and other invisible
//   formatting characters) each become U+FFFD, so that a name cannot pass for another one;
// - a name of blanks only shows each blank as U+2423, so that it is never an empty-looking entry;
// - bytes that are not UTF-8 become U+FFFD;
// - a name longer than `maxChars` characters keeps its first `maxChars - 1` and ends in "…".
// The empty name stays empty.
std::string DisplayName(std::string_view name, std::size_t maxChars = kDisplayNameChars);

}  // namespace quorvel::text
