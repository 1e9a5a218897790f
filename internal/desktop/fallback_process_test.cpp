/*
 * Checks how exit statuses of the X11 tray program are sorted into the ends the reachability
 * policy acts on, and how restart delays grow and start over.
 */
#include "internal/desktop/fallback_process.h"

#include <gtest/gtest.h>

#include <vector>

namespace quorvel::desktop {
namespace {

using namespace std::chrono_literals;

TEST(FallbackEnds, ExitStatusesAndBackOff) {
  struct Case {
    exec::ExitStatus status;
    FallbackEnd expected;
  } cases[] = {{{3, 0}, FallbackEnd::kNoTray},  {{4, 0}, FallbackEnd::kNoTray}, {{5, 0}, FallbackEnd::kNoItem},
               {{0, 0}, FallbackEnd::kNoItem},  {{1, 0}, FallbackEnd::kFailed}, {{-1, 11}, FallbackEnd::kFailed},
               {{-1, 15}, FallbackEnd::kFailed}};
  for (const Case& c : cases) EXPECT_EQ(Classify(c.status), c.expected) << c.status.Describe();

  Backoff backoff(100ms, 350ms);
  std::vector<long> delays;
  for (int i = 0; i < 5; ++i) delays.push_back(backoff.Next().count());
  // Doubling from 100 gives 100, then 200, then 400, which the 350 cap cuts down; every later
  // delay stays at the cap until Reset.
  EXPECT_EQ(delays, (std::vector<long>{100, 200, 350, 350, 350}));
  backoff.Reset();
  EXPECT_EQ(backoff.Next(), 100ms);
}

}  // namespace
}  // namespace quorvel::desktop
