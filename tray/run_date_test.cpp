#include "tray/run_date.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

namespace quorvel {
namespace {

TEST(RunDateTest, IsTheLocalCalendarDayAsEightDigits) {
  // 2025-05-06T22:30:00Z is already 7 May east of UTC+1:30 and still 6 May in UTC.
  auto when = std::chrono::system_clock::time_point(std::chrono::seconds(1746570600));
  const char* old = std::getenv("TZ");
  std::string saved = old ? old : "";
  ::setenv("TZ", "UTC0", 1);
  ::tzset();
  EXPECT_EQ(LocalDate(when), "20250506");
  ::setenv("TZ", "CET-2", 1);
  ::tzset();
  EXPECT_EQ(LocalDate(when), "20250507");
  if (old) {
    ::setenv("TZ", saved.c_str(), 1);
  } else {
    ::unsetenv("TZ");
  }
  ::tzset();
}

}  // namespace
}  // namespace quorvel
