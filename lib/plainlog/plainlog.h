#pragma once

// The process's plain log: one line on standard error, prefixed "YYYY/MM/DD hh:mm:ss ".

#include <cstdio>
#include <string_view>

#include <fmt/format.h>

namespace quorvel::plainlog {

// Writes `message` with the prefix; a line feed is added unless the message ends in one.
void Print(std::string_view message);

template <class... Args>
void Printf(fmt::format_string<Args...> format, Args&&... args) {
  Print(fmt::format(format, std::forward<Args>(args)...));
}

// Tests point the plain log elsewhere; nullptr restores standard error. Once this returns, the
// previous output is no longer written to.
void SetOutputForTesting(std::FILE* out);

}  // namespace quorvel::plainlog
