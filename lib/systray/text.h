#pragma once

// Menu labels as hosts read them.

#include <string>
#include <string_view>

namespace quorvel::systray::detail {

// Replaces every invalid UTF-8 sequence (cut characters, overlongs, surrogates, stray bytes) with
// U+FFFD, and NUL with U+FFFD as well: D-Bus rejects both and the call would fail.
std::string RepairUtf8(std::string_view text);

// The label hosts show: repaired, with "_" doubled so that it is shown rather than taken as the
// mnemonic mark.
std::string MenuLabel(std::string_view title);

}  // namespace quorvel::systray::detail
