#include "internal/logs/sampler.h"

namespace quorvel::logs {

bool Sampler::Keep(Level level, std::string_view message, std::chrono::system_clock::time_point when) {
  auto second = std::chrono::floor<std::chrono::seconds>(when);
  std::lock_guard lock(mutex_);
  if (second != second_) {
    // Counts are per second; dropping the old ones keeps the table as small as one second's messages.
    counts_.clear();
    second_ = second;
  }
  auto key = std::make_pair(level, std::string(message));
  long n = ++counts_[key];
  return n <= kFirst || (n - kFirst) % kThereafter == 0;
}

}  // namespace quorvel::logs
