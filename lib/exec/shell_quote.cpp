/*
 * Builds one shell word from any value; for example it's becomes 'it'\''s', and an empty value
 * becomes ''.
 */
#include "lib/exec/shell_quote.h"

namespace quorvel::exec {

std::string ShellQuote(std::string_view value) {
  std::string quoted = "'";
  for (char c : value) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  quoted += '\'';
  return quoted;
}

}  // namespace quorvel::exec
