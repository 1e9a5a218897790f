#pragma once

#include <chrono>
#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

#include "lib/testsupport/eventually.h"

namespace quorvel::test {

// Lines that fakes, handlers and log sinks on several threads append, in the order things happened.
class Journal {
 public:
  void Add(std::string line);
  std::vector<std::string> Lines() const;
  std::size_t Size() const;
  // Whether some line contains `text`.
  bool Contains(const std::string& text) const;
  // How many lines are exactly `line`.
  int Count(const std::string& line) const;
  // Waits until there are `count` lines; false when there still are fewer after `bound`.
  [[nodiscard]] bool WaitForSize(std::size_t count, std::chrono::milliseconds bound = kPatience) const;

 private:
  mutable std::mutex mu_;
  std::vector<std::string> lines_;
};

}  // namespace quorvel::test
