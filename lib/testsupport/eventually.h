#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace quorvel::test {

// A bound against hangs on a loaded machine, never a timing check.
inline constexpr std::chrono::milliseconds kPatience = std::chrono::seconds(30);

// Polls `condition` until it holds; false when it still does not hold after `bound`. Header-only,
// so that benchmarks, which link no test framework, wait the same way.
[[nodiscard]] inline bool Eventually(const std::function<bool()>& condition,
                                     std::chrono::milliseconds bound = kPatience) {
  const auto end = std::chrono::steady_clock::now() + bound;
  while (std::chrono::steady_clock::now() < end) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return condition();
}

}  // namespace quorvel::test
