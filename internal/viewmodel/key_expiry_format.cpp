/*
 * Turns the number of seconds left before access expires into one line of text whose unit grows
 * with the time left, from minutes up to months, truncating each count. The near ranges carry an
 * alarm mark (under an hour) or a warning mark (under a week).
 */
#include <string>

#include "internal/viewmodel/app_state.h"

namespace quorvel::viewmodel {
namespace {

constexpr std::string_view kAlarm = "\U0001F6A8 ";      // police car light
constexpr std::string_view kWarning = "\u26A0\uFE0F ";  // warning sign, emoji presentation

// A plural "s" is added unless n is exactly 1, so 2 gives "2 hours".
std::string Counted(std::string_view prefix, std::int64_t n, std::string_view unit) {
  std::string text = std::string(prefix) + "Your access expires in " + std::to_string(n) + " " + std::string(unit);
  if (n != 1) text += "s";
  return text;
}

}  // namespace

// For example, 90000 s is at least a day, so days is 1 and the text is the warning mark followed
// by "Your access expires in 1 day"; 3,000,000 s gives days 34, which yields "1 month".
std::string FormatKeyExpiry(std::int64_t s) {
  constexpr std::int64_t kMinute = 60, kHour = 3600, kDay = 86400;
  const std::int64_t days = s / kDay;
  if (s <= 0) return std::string(kAlarm) + "Your access has been expired";
  if (s < kMinute) return std::string(kAlarm) + "Your access expires in less than a minute";
  if (s < kHour) return Counted(kAlarm, s / kMinute, "minute");
  if (s < kDay) return Counted(kWarning, s / kHour, "hour");
  if (days < 7) return Counted(kWarning, days, "day");
  if (days < 30) return Counted("", days / 7, "week");
  return Counted("", days / 30, "month");
}

}  // namespace quorvel::viewmodel
