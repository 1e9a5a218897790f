/*
 * Checks that Watch runs its callback exactly once, on the caller's thread, before it returns.
 */
#include "internal/theme/theme.h"

#include <gtest/gtest.h>

#include <thread>

namespace quorvel::theme {
namespace {

TEST(Watch, CallsOnceOnTheCallingThreadBeforeReturning) {
  int calls = 0;
  std::thread::id calledOn;
  Watch([&] {
    ++calls;
    calledOn = std::this_thread::get_id();
  });
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(calledOn, std::this_thread::get_id());
}

// Passes when a null callback neither throws nor crashes.
TEST(Watch, EmptyCallbackIsIgnored) { Watch(nullptr); }

}  // namespace
}  // namespace quorvel::theme
