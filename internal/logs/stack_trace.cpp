#include "internal/logs/stack_trace.h"

#include <cxxabi.h>
#include <execinfo.h>

#include <array>
#include <cstdlib>
#include <memory>
#include <string_view>
#include <vector>

namespace quorvel::logs {
namespace {

// backtrace_symbols gives "binary(mangled+0x12) [0xaddr]"; show the demangled name when there is one.
std::string Frame(std::string_view symbol) {
  size_t open = symbol.find('(');
  size_t plus = symbol.find('+', open);
  size_t close = symbol.find(')', open);
  size_t address = symbol.rfind('[');
  std::string where = address == std::string_view::npos ? std::string(symbol) : std::string(symbol.substr(address));
  if (open == std::string_view::npos || plus == std::string_view::npos || close == std::string_view::npos ||
      plus == open + 1) {
    return std::string(symbol.substr(0, open)) + "\n\t" + where;
  }
  std::string mangled(symbol.substr(open + 1, plus - open - 1));
  int status = 0;
  std::unique_ptr<char, decltype(&std::free)> name(abi::__cxa_demangle(mangled.c_str(), nullptr, nullptr, &status),
                                                   &std::free);
  return (status == 0 && name ? std::string(name.get()) : mangled) + "\n\t" + where;
}

}  // namespace

std::string CurrentStackTrace() {
  std::array<void*, 64> addresses{};
  int count = backtrace(addresses.data(), static_cast<int>(addresses.size()));
  std::unique_ptr<char*, decltype(&std::free)> symbols(backtrace_symbols(addresses.data(), count), &std::free);
  if (!symbols) return {};
  std::vector<std::string> frames;
  for (int i = 0; i < count; ++i) frames.push_back(Frame(symbols.get()[i]));
  // Start after the logger's own frames (the sanitizer's and unnamed frames sit between them).
  size_t first = 0;
  for (size_t i = 0; i < frames.size(); ++i) {
    if (frames[i].starts_with("quorvel::logs::")) first = i + 1;
  }
  std::string trace;
  for (size_t i = first; i < frames.size(); ++i) {
    if (!trace.empty()) trace += '\n';
    trace += frames[i];
  }
  return trace;
}

}  // namespace quorvel::logs
