#pragma once

// The process's plain log: one line on standard error, prefixed "YYYY/MM/DD hh:mm:ss ".

#include <cstdio>
#include <string>
#include <string_view>

#include <fmt/format.h>

namespace quorvel::plainlog {

// Writes `message` with the prefix as exactly one line: a line feed is added unless the message
// ends in one, and every other control character is escaped (see Escape), so that text from
// outside (a GUI's action, a resource name) can neither forge lines nor steer a terminal.
void Print(std::string_view message);

// `text` with control characters written as escapes: "\n", "\r", "\t", other C0 characters and
// DEL as "\x1b", C1 characters as "\u009b", and bytes that are not UTF-8 as "\xff". Printable
// text, UTF-8 included, stays as it is.
std::string Escape(std::string_view text);

template <class... Args>
void Printf(fmt::format_string<Args...> format, Args&&... args) {
  Print(fmt::format(format, std::forward<Args>(args)...));
}

// Tests point the plain log elsewhere; nullptr restores standard error. Once this returns, the
// previous output is no longer written to.
void SetOutputForTesting(std::FILE* out);

}  // namespace quorvel::plainlog
