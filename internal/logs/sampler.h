#pragma once

// Per-second sampling by level and message: the first 100 entries of a second are kept,
// after that every 100th.

#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include "internal/logs/logger.h"

namespace quorvel::logs {

class Sampler {
 public:
  static constexpr int kFirst = 100;
  static constexpr int kThereafter = 100;

  // Whether the entry is written; counts it either way.
  bool Keep(Level level, std::string_view message, std::chrono::system_clock::time_point when);

 private:
  std::mutex mutex_;
  std::chrono::sys_seconds second_{};
  std::map<std::pair<Level, std::string>, long> counts_;
};

}  // namespace quorvel::logs
