#pragma once

// Waiting in tests for something another thread or process does.

#include <chrono>
#include <functional>
#include <thread>

namespace quorvel::systray_testing {

// Polls `condition` until it holds; false after `timeout` (a bound against hangs, not a timing check).
inline bool Eventually(const std::function<bool()>& condition,
                       std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < end) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return condition();
}

}  // namespace quorvel::systray_testing
