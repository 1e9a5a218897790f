#pragma once

#include <chrono>
#include <functional>

namespace quorvel::test {

// A bound against hangs on a loaded machine, never a timing check.
inline constexpr std::chrono::milliseconds kPatience = std::chrono::seconds(30);

// Polls `condition` until it holds; false when it still does not hold after `bound`.
[[nodiscard]] bool Eventually(const std::function<bool()>& condition, std::chrono::milliseconds bound = kPatience);

}  // namespace quorvel::test
