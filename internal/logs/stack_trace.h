#pragma once

#include <string>

namespace quorvel::logs {

// The calling thread's stack, one frame per line ("function\n\taddress"), skipping `skip`
// innermost frames besides this function's own.
std::string CurrentStackTrace(int skip = 0);

}  // namespace quorvel::logs
