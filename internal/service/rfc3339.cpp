/*
 * Parses RFC 3339 date-times field by field, with small helpers that each move a shared position
 * forward. It then checks calendar and clock ranges, adds up 64-bit whole seconds since the epoch,
 * clamps them to the bounds the nanosecond clock can hold, and adds the fraction. Formatting
 * clamps to the same bounds, splits the time into a date and a time of day in whole seconds, and
 * appends any trimmed fraction and "Z".
 */
#include "internal/service/rfc3339.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <limits>

namespace quorvel::service {
namespace {

// Reads exactly `count` digits at `pos`; advances past them.
bool Digits(std::string_view text, std::size_t& pos, std::size_t count, int& out) {
  // On any failure, `pos` and `out` stay unchanged. The position moves forward only once all
  // `count` digits have been read.
  if (pos + count > text.size()) return false;
  int value = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const char c = text[pos + i];
    if (c < '0' || c > '9') return false;
    // Callers ask for at most four digits, so the value is at most 9999 and cannot overflow an
    // int.
    value = value * 10 + (c - '0');
  }
  pos += count;
  out = value;
  return true;
}

bool Expect(std::string_view text, std::size_t& pos, char c) {
  if (pos >= text.size() || text[pos] != c) return false;
  ++pos;
  return true;
}

// Whole seconds that still fit in the nanosecond clock, with room left so that adding a few
// seconds or minutes to a clamped time cannot overflow.
constexpr std::int64_t kMaxSeconds = std::numeric_limits<std::int64_t>::max() / 1'000'000'000 - 1000;

Error ParseError(std::string_view text, std::string_view why) {
  return Error("parsing time \"" + std::string(text) + "\" as RFC 3339: " + std::string(why));
}

}  // namespace

Result<Time> ParseRFC3339(std::string_view text) {
  std::size_t pos = 0;
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  // The year must be exactly four digits, and so must fit 0000-9999. A one-digit month, as in
  // "2026-1-02", fails here.
  if (!Digits(text, pos, 4, year) || !Expect(text, pos, '-') || !Digits(text, pos, 2, month) ||
      !Expect(text, pos, '-') || !Digits(text, pos, 2, day)) {
    return std::unexpected(ParseError(text, "bad date"));
  }
  // Only an uppercase 'T' separates date and time. A space or lowercase 't' is reported as a bad
  // time of day.
  if (!Expect(text, pos, 'T') || !Digits(text, pos, 2, hour) || !Expect(text, pos, ':') ||
      !Digits(text, pos, 2, minute) || !Expect(text, pos, ':') || !Digits(text, pos, 2, second)) {
    return std::unexpected(ParseError(text, "bad time of day"));
  }
  std::int64_t nanos = 0;
  if (pos < text.size() && text[pos] == '.') {
    ++pos;
    std::size_t digits = 0;
    // Each digit is worth a tenth of the one before. ".5" gives 5 × 100,000,000 = 500,000,000 ns,
    // and ".123" gives 123,000,000 ns.
    std::int64_t scale = 100'000'000;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
      // A tenth digit is refused rather than cut off, so no input loses precision without an
      // error.
      if (++digits > 9) return std::unexpected(ParseError(text, "fraction longer than nine digits"));
      nanos += (text[pos] - '0') * scale;
      scale /= 10;
      ++pos;
    }
    if (digits == 0) return std::unexpected(ParseError(text, "empty fraction"));
  }
  int offset_seconds = 0;
  // Only an uppercase 'Z' means UTC. A lowercase 'z' ends up at "missing zone".
  if (Expect(text, pos, 'Z')) {
    offset_seconds = 0;
  } else if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
    const int sign = text[pos] == '-' ? -1 : 1;
    ++pos;
    int offset_hours = 0, offset_minutes = 0;
    if (!Digits(text, pos, 2, offset_hours) || !Expect(text, pos, ':') || !Digits(text, pos, 2, offset_minutes) ||
        offset_hours > 23 || offset_minutes > 59) {
      return std::unexpected(ParseError(text, "bad zone offset"));
    }
    // For "+02:00", this gives 7200. It is subtracted below, so 12:00+02:00 becomes 10:00 UTC.
    offset_seconds = sign * (offset_hours * 3600 + offset_minutes * 60);
  } else {
    return std::unexpected(ParseError(text, "missing zone"));
  }
  if (pos != text.size()) return std::unexpected(ParseError(text, "extra text after the time"));

  const std::chrono::year_month_day date{std::chrono::year(year), std::chrono::month(static_cast<unsigned>(month)),
                                         std::chrono::day(static_cast<unsigned>(day))};
  // This catches calendar errors that the digit checks let through, such as month 13, day 31 of
  // April or 29 February in a non-leap year.
  if (!date.ok()) return std::unexpected(ParseError(text, "day out of range"));
  // A second of 60 is refused, so leap-second times such as "23:59:60" do not parse.
  if (hour > 23 || minute > 59 || second > 59) return std::unexpected(ParseError(text, "time of day out of range"));

  // Whole seconds fit easily in 64 bits for years 0000-9999; nanoseconds may not.
  const std::int64_t days = std::chrono::sys_days(date).time_since_epoch().count();
  // 1970-01-02T00:00:00+01:00 gives days = 1, so 86400 − 3600 = 82800 seconds.
  const std::int64_t seconds = days * 86400 + hour * 3600 + minute * 60 + second - offset_seconds;
  // A clamped time has no fraction, and every time beyond that end reads as the same instant.
  if (seconds > kMaxSeconds) return Time(std::chrono::seconds(kMaxSeconds));
  if (seconds < -kMaxSeconds) return Time(std::chrono::seconds(-kMaxSeconds));
  // Within ±kMaxSeconds, seconds × 10^9 plus a fraction under 10^9 still fits in 64 bits.
  return Time(std::chrono::nanoseconds(seconds * 1'000'000'000 + nanos));
}

std::string FormatRFC3339(Time time) {
  const Time low{std::chrono::seconds(-kMaxSeconds)};
  const Time high{std::chrono::seconds(kMaxSeconds)};
  // Times beyond the bounds are written as the bounds, the same instants the parser clamps to.
  time = std::clamp(time, low, high);
  // Whole days and seconds are worked out in seconds: in nanoseconds, rounding a time near the
  // clock's ends down to its day would overflow.
  const auto seconds = std::chrono::floor<std::chrono::seconds>(time);
  // floor rounds toward the past, so the fraction is never negative. For −0.25 s, seconds is −1
  // and nanos is 750,000,000.
  const auto nanos = (time - seconds).count();
  const auto day_point = std::chrono::floor<std::chrono::days>(seconds);
  const std::chrono::year_month_day date(day_point);
  // day_point is floored too, so the time of day always falls within one day, even before the
  // epoch.
  const std::chrono::hh_mm_ss clock(seconds - day_point);
  char buffer[64];
  int length = std::snprintf(buffer, sizeof buffer, "%04d-%02u-%02uT%02d:%02d:%02d", static_cast<int>(date.year()),
                             static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                             static_cast<int>(clock.hours().count()), static_cast<int>(clock.minutes().count()),
                             static_cast<int>(clock.seconds().count()));
  std::string out(buffer, static_cast<std::size_t>(length));
  if (nanos != 0) {
    // Zero-padding to nine places keeps the fraction's place values: 500,000,000 prints as
    // ".500000000".
    std::snprintf(buffer, sizeof buffer, ".%09lld", static_cast<long long>(nanos));
    std::string fraction(buffer);
    while (fraction.back() == '0') fraction.pop_back();
    out += fraction;
  }
  // The zone offset is not kept, so "12:00:00+02:00" read and written again gives "10:00:00Z".
  return out + "Z";
}

}  // namespace quorvel::service
