/*
 * Captures up to 64 return addresses with backtrace, turns them into text with backtrace_symbols,
 * and rewrites each line as a demangled function name followed by its bracketed address on a
 * tab-indented line. Join concatenates frames from a chosen index.
 */
#include "lib/stacktrace/stacktrace.h"

#include <cxxabi.h>
#include <execinfo.h>

#include <array>
#include <cstdlib>
#include <memory>
#include <string_view>

namespace quorvel::stacktrace {
namespace {

// backtrace_symbols gives "binary(mangled+0x12) [0xaddr]"; keep the demangled name when there is one.
std::string Frame(std::string_view symbol) {
  size_t open = symbol.find('(');
  size_t plus = symbol.find('+', open);
  size_t address = symbol.rfind('[');
  std::string where = address == std::string_view::npos ? "" : "\n\t" + std::string(symbol.substr(address));
  // With no name between "(" and "+", only the text before "(" is kept.
  if (open == std::string_view::npos || plus == std::string_view::npos || plus == open + 1) {
    return std::string(symbol.substr(0, open)) + where;
  }
  std::string mangled(symbol.substr(open + 1, plus - open - 1));
  int status = 0;
  std::unique_ptr<char, decltype(&std::free)> name(abi::__cxa_demangle(mangled.c_str(), nullptr, nullptr, &status),
                                                   &std::free);
  // When demangling fails (status not 0), the text is kept as found; the name is allocated by
  // malloc and freed by the unique_ptr.
  return (status == 0 && name ? std::string(name.get()) : mangled) + where;
}

}  // namespace

std::vector<std::string> CurrentFrames() {
  std::array<void*, 64> addresses{};
  int count = backtrace(addresses.data(), static_cast<int>(addresses.size()));
  std::unique_ptr<char*, decltype(&std::free)> symbols(backtrace_symbols(addresses.data(), count), &std::free);
  std::vector<std::string> frames;
  // backtrace_symbols returns null on failure, and then the list is empty.
  if (!symbols) return frames;
  // Index 0 is CurrentFrames' own frame and is skipped.
  for (int i = 1; i < count; ++i) frames.push_back(Frame(symbols.get()[i]));
  return frames;
}

std::string Join(const std::vector<std::string>& frames, size_t first) {
  std::string joined;
  for (size_t i = first; i < frames.size(); ++i) {
    if (!joined.empty()) joined += '\n';
    joined += frames[i];
  }
  return joined;
}

}  // namespace quorvel::stacktrace
