/*
 * A Timestamp holds an instant as UTC seconds plus nanoseconds, together with the offset in
 * seconds east of UTC that it was written in. Now takes the local offset, Format writes RFC 3339
 * text as local wall time with that offset, and Parse reads such text back, rejecting anything but
 * the full form. Ordering compares the instant only, and the default value, the first of January
 * of year 1, is what IsZero tests for.
 */
#include "internal/settings/timestamp.h"

#include <ctime>

#include <fmt/format.h>

namespace quorvel::settings {
namespace {

using namespace std::chrono;

constexpr sys_seconds kZeroTime = sys_days{year{1} / January / 1};

// Reads exactly `width` decimal digits at `pos`.
bool Digits(std::string_view text, size_t& pos, size_t width, int& value) {
  // Checked before any character is read, so short text fails instead of reading past the end.
  if (pos + width > text.size()) return false;
  value = 0;
  for (size_t i = 0; i < width; ++i) {
    char c = text[pos + i];
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  pos += width;
  return true;
}

bool Expect(std::string_view text, size_t& pos, char c) {
  if (pos >= text.size() || text[pos] != c) return false;
  ++pos;
  return true;
}

}  // namespace

Timestamp::Timestamp() : seconds_(kZeroTime) {}

Timestamp::Timestamp(sys_seconds seconds, std::int32_t nanos, std::int32_t offset_seconds)
    : seconds_(seconds), nanos_(nanos), offset_seconds_(offset_seconds) {}

Timestamp Timestamp::Now() {
  auto now = system_clock::now();
  auto whole = floor<seconds>(now);
  auto nanos = duration_cast<nanoseconds>(now - whole).count();
  std::time_t t = system_clock::to_time_t(whole);
  std::tm local{};
  // tm_gmtoff gives the local offset in seconds east of UTC, which Format later uses to print
  // local wall time.
  localtime_r(&t, &local);
  return Timestamp(whole, static_cast<std::int32_t>(nanos), static_cast<std::int32_t>(local.tm_gmtoff));
}

bool Timestamp::IsZero() const { return seconds_ == kZeroTime && nanos_ == 0; }

// The offset is not compared, so one instant written in two zones compares equal.
std::strong_ordering Timestamp::operator<=>(const Timestamp& other) const {
  if (auto c = seconds_ <=> other.seconds_; c != 0) return c;
  return nanos_ <=> other.nanos_;
}

std::string Timestamp::Format() const {
  // Adding the offset turns UTC into local wall time: 10:00 UTC with offset 3600 prints as
  // 11:00:00+01:00.
  sys_seconds wall = seconds_ + seconds(offset_seconds_);
  sys_days day = floor<days>(wall);
  year_month_day date{day};
  hh_mm_ss<seconds> time{wall - day};

  std::string text = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", static_cast<int>(date.year()),
                                 static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                                 time.hours().count(), time.minutes().count(), time.seconds().count());
  if (nanos_ != 0) {
    std::string fraction = fmt::format("{:09}", nanos_);
    // Trailing zeros are dropped, so 500000000 nanoseconds prints as ".5".
    fraction.erase(fraction.find_last_not_of('0') + 1);
    text += '.';
    text += fraction;
  }
  if (offset_seconds_ == 0) {
    text += 'Z';
  } else {
    // The sign is printed apart from the magnitude: -5400 seconds gives "-01:30".
    int minutes_total = (offset_seconds_ < 0 ? -offset_seconds_ : offset_seconds_) / 60;
    text += fmt::format("{}{:02}:{:02}", offset_seconds_ < 0 ? '-' : '+', minutes_total / 60, minutes_total % 60);
  }
  return text;
}

Result<Timestamp> Timestamp::Parse(std::string_view text) {
  auto bad = [&] { return Fail(fmt::format("cannot parse \"{}\" as RFC 3339 time", text)); };
  size_t pos = 0;
  int y, mo, d, h, mi, s;
  if (!Digits(text, pos, 4, y) || !Expect(text, pos, '-') || !Digits(text, pos, 2, mo) || !Expect(text, pos, '-') ||
      !Digits(text, pos, 2, d) || !Expect(text, pos, 'T') || !Digits(text, pos, 2, h) || !Expect(text, pos, ':') ||
      !Digits(text, pos, 2, mi) || !Expect(text, pos, ':') || !Digits(text, pos, 2, s)) {
    return bad();
  }
  year_month_day date{year{y}, month{static_cast<unsigned>(mo)}, day{static_cast<unsigned>(d)}};
  // date.ok() rejects days such as February 30; a seconds value of 60 is rejected as well.
  if (!date.ok() || h > 23 || mi > 59 || s > 59) return bad();

  std::int32_t nanos = 0;
  if (pos < text.size() && text[pos] == '.') {
    ++pos;
    size_t digits = 0;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
      // Digits beyond the ninth are consumed but dropped; the loop below pads shorter fractions,
      // so ".25" becomes 250000000.
      if (digits < 9) nanos = nanos * 10 + (text[pos] - '0');
      ++digits;
      ++pos;
    }
    if (digits == 0) return bad();
    for (size_t i = digits; i < 9; ++i) nanos *= 10;
  }

  std::int32_t offset = 0;
  if (pos < text.size() && text[pos] == 'Z') {
    ++pos;
  } else if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
    int sign = text[pos] == '-' ? -1 : 1;
    ++pos;
    int oh, om;
    if (!Digits(text, pos, 2, oh) || !Expect(text, pos, ':') || !Digits(text, pos, 2, om) || oh > 23 || om > 59) {
      return bad();
    }
    offset = sign * (oh * 3600 + om * 60);
  } else {
    return bad();
  }
  // Trailing text after the zone fails the parse.
  if (pos != text.size()) return bad();

  sys_seconds wall = sys_days{date} + hours{h} + minutes{mi} + seconds{s};
  // Subtracting the offset stores UTC: "2024-01-01T01:00:00+01:00" becomes midnight UTC.
  return Timestamp(wall - seconds(offset), nanos, offset);
}

}  // namespace quorvel::settings
