#pragma once

#include <string>

namespace quorvel::logs {

// The calling thread's stack, one frame per line ("function\n\taddress"), starting at the
// logger's caller: the innermost frames that belong to the logger itself are left out.
std::string CurrentStackTrace();

}  // namespace quorvel::logs
