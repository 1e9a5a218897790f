#pragma once

// Small text helpers shared across modules. Letter case here is ASCII letter case only: the keys,
// headers and versions they serve are ASCII by definition.

#include <string>
#include <string_view>
#include <vector>

namespace quorvel::text {

// Equal when ASCII letter case is ignored.
bool EqualFold(std::string_view a, std::string_view b);

std::string ToLower(std::string_view text);

// Without leading and trailing white space (space, tab, CR, LF, VT, FF).
std::string_view TrimSpace(std::string_view text);

// Every piece between separators, empty pieces included ("a--b" gives "a", "", "b").
std::vector<std::string_view> Split(std::string_view text, char separator);

}  // namespace quorvel::text
