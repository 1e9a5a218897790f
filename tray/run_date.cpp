/*
 * Formats a time point as the local calendar date YYYYMMDD, using localtime_r so the process's
 * time zone decides the day.
 */
#include "tray/run_date.h"

#include <ctime>

namespace quorvel {

std::string LocalDate(std::chrono::system_clock::time_point now) {
  std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  std::tm local{};
  localtime_r(&seconds, &local);
  char digits[16];
  std::strftime(digits, sizeof digits, "%Y%m%d", &local);
  return digits;
}

}  // namespace quorvel
