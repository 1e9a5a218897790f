#pragma once

#include <string>

namespace quorvel::errorreport {

// The calling thread's stack, innermost first, one frame per line ("function\n\t[address]"),
// leaving out this function and `skip` more frames.
std::string CurrentStack(int skip = 0);

}  // namespace quorvel::errorreport
