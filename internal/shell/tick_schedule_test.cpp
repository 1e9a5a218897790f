#include "internal/shell/tick_schedule.h"

#include <gtest/gtest.h>

namespace quorvel::shell {
namespace {

using namespace std::chrono_literals;
using Clock = TickSchedule::Clock;

// Times are offsets from the loop's start; a pass is (start, end).
struct Case {
  const char* name;
  std::vector<std::pair<int, int>> passes;
  std::vector<int> expectedDue;  // NextDue after each pass, -1 for "at once"
};

TEST(TickSchedule, PassesNeverOverlapAndMissedTicksMergeIntoOne) {
  const std::vector<Case> cases = {
      {"quick passes keep the rhythm", {{5, 6}, {10, 11}}, {10, 15}},
      {"a pass over one tick runs the next at once", {{5, 12}}, {-1}},
      {"a pass over many ticks still runs only one more", {{5, 27}, {27, 28}}, {-1, 30}},
      {"a merged pass that ends late again merges again", {{5, 12}, {12, 16}, {16, 17}}, {-1, -1, 20}},
  };
  for (const Case& c : cases) {
    const Clock::time_point start{};
    TickSchedule schedule(start, 5s);
    EXPECT_EQ(schedule.NextDue(), start + 5s) << c.name;
    for (std::size_t i = 0; i < c.passes.size(); ++i) {
      schedule.PassStarted(start + std::chrono::seconds(c.passes[i].first));
      schedule.PassEnded(start + std::chrono::seconds(c.passes[i].second));
      const auto expected =
          c.expectedDue[i] < 0 ? Clock::time_point::min() : start + std::chrono::seconds(c.expectedDue[i]);
      EXPECT_EQ(schedule.NextDue(), expected) << c.name << " after pass " << i;
    }
  }
}

// A wake's pass comes between ticks and leaves their times alone; wakes during a pass merge into one
// more pass, and a wake that meets a due tick is one pass with it.
TEST(TickSchedule, AWakeRunsOnePassAtOnceAndKeepsTheRhythm) {
  const Clock::time_point start{};
  const auto at = [&](int seconds) { return start + std::chrono::seconds(seconds); };
  TickSchedule schedule(start, 5s);

  schedule.Wake();
  EXPECT_EQ(schedule.NextDue(), Clock::time_point::min());
  schedule.PassStarted(at(2));
  schedule.PassEnded(at(3));
  EXPECT_EQ(schedule.NextDue(), at(5)) << "the tick after the wake's pass keeps its time";

  schedule.PassStarted(at(5));
  schedule.Wake();
  schedule.Wake();
  schedule.PassEnded(at(6));
  EXPECT_EQ(schedule.NextDue(), Clock::time_point::min()) << "wakes during a pass: one more";
  schedule.PassStarted(at(6));
  schedule.PassEnded(at(7));
  EXPECT_EQ(schedule.NextDue(), at(10));

  schedule.Wake();
  schedule.PassStarted(at(10));
  schedule.PassEnded(at(11));
  EXPECT_EQ(schedule.NextDue(), at(15)) << "a wake at a due tick is that tick's pass";
}

}  // namespace
}  // namespace quorvel::shell
