#pragma once

// Quoting for the few command lines that must go through a shell.

#include <string>
#include <string_view>

namespace quorvel::exec {

// `value` as exactly one POSIX shell word: enclosed in single quotes, each single quote inside
// written as '\''. Nothing inside is expanded by the shell; an empty value stays one (empty) word.
std::string ShellQuote(std::string_view value);

}  // namespace quorvel::exec
