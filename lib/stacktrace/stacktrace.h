#pragma once

// The calling thread's stack as readable frames, for log lines and error reports.

#include <string>
#include <vector>

namespace quorvel::stacktrace {

// Innermost first, this function's own frame left out. Each frame reads "function\n\t[address]"
// (the binary's name instead of the function when the symbol is not exported).
std::vector<std::string> CurrentFrames();

// Frames joined by line feeds.
std::string Join(const std::vector<std::string>& frames, size_t first = 0);

}  // namespace quorvel::stacktrace
