#pragma once

#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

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

 private:
  mutable std::mutex mu_;
  std::vector<std::string> lines_;
};

}  // namespace quorvel::test
