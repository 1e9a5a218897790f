#pragma once

// A delay that doubles on every failed attempt up to a ceiling, and starts over after a success.

#include <algorithm>
#include <chrono>

namespace quorvel::systray {

class Backoff {
 public:
  Backoff(std::chrono::milliseconds first, std::chrono::milliseconds ceiling) : first_(first), ceiling_(ceiling) {}

  // The delay before the next attempt; each call doubles the following one.
  std::chrono::milliseconds Next() {
    const auto delay = std::min<std::chrono::milliseconds>(first_ * (1LL << std::min(attempt_, 16)), ceiling_);
    ++attempt_;
    return delay;
  }
  void Reset() { attempt_ = 0; }
  int Attempts() const { return attempt_; }

 private:
  std::chrono::milliseconds first_;
  std::chrono::milliseconds ceiling_;
  int attempt_ = 0;
};

}  // namespace quorvel::systray
