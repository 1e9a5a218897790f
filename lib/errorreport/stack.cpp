#include "lib/errorreport/stack.h"

#include <cxxabi.h>
#include <execinfo.h>

#include <array>
#include <cstdlib>
#include <memory>
#include <string_view>

namespace quorvel::errorreport {
namespace {

// backtrace_symbols gives "binary(mangled+0x12) [0xaddr]"; keep the demangled name when there is one.
std::string Frame(std::string_view symbol) {
  size_t open = symbol.find('(');
  size_t plus = symbol.find('+', open);
  size_t address = symbol.rfind('[');
  std::string where = address == std::string_view::npos ? "" : "\n\t" + std::string(symbol.substr(address));
  if (open == std::string_view::npos || plus == std::string_view::npos || plus == open + 1) {
    return std::string(symbol.substr(0, open)) + where;
  }
  std::string mangled(symbol.substr(open + 1, plus - open - 1));
  int status = 0;
  std::unique_ptr<char, decltype(&std::free)> name(abi::__cxa_demangle(mangled.c_str(), nullptr, nullptr, &status),
                                                   &std::free);
  return (status == 0 && name ? std::string(name.get()) : mangled) + where;
}

}  // namespace

std::string CurrentStack(int skip) {
  std::array<void*, 64> frames{};
  int count = backtrace(frames.data(), static_cast<int>(frames.size()));
  std::unique_ptr<char*, decltype(&std::free)> symbols(backtrace_symbols(frames.data(), count), &std::free);
  if (!symbols) return {};
  std::string stack;
  for (int i = 1 + skip; i < count; ++i) {
    if (!stack.empty()) stack += '\n';
    stack += Frame(symbols.get()[i]);
  }
  return stack;
}

}  // namespace quorvel::errorreport
