#include "tray/run_date.h"

#include <gtest/gtest.h>

#include "lib/testsupport/scoped_env.h"

namespace quorvel {
namespace {

TEST(RunDateTest, IsTheLocalCalendarDayAsEightDigits) {
  // 2025-05-06T22:30:00Z is already 7 May east of UTC+1:30 and still 6 May in UTC.
  auto when = std::chrono::system_clock::time_point(std::chrono::seconds(1746570600));
  {
    test::ScopedTimeZone zone("UTC0");
    EXPECT_EQ(LocalDate(when), "20250506");
  }
  test::ScopedTimeZone zone("CET-2");
  EXPECT_EQ(LocalDate(when), "20250507");
}

}  // namespace
}  // namespace quorvel
