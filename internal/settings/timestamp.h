#pragma once

// A point in time that remembers the UTC offset it was taken or read in, so that a time read
// from the preferences file is written back exactly as it was. Wide enough for the zero time
// (year 1) that marks "never".

#include <chrono>
#include <compare>
#include <cstdint>
#include <string>
#include <string_view>

#include "lib/errors/error.h"

namespace quorvel::settings {

class Timestamp {
 public:
  // The zero time, 0001-01-01T00:00:00Z.
  Timestamp();
  Timestamp(std::chrono::sys_seconds seconds, std::int32_t nanos, std::int32_t offset_seconds);

  // The current time in the local zone.
  static Timestamp Now();

  bool IsZero() const;
  std::chrono::sys_seconds Seconds() const { return seconds_; }
  std::int32_t Nanos() const { return nanos_; }
  std::int32_t OffsetSeconds() const { return offset_seconds_; }

  // RFC 3339 with up to nine fraction digits (trailing zeros and a zero fraction left out) and
  // the offset as +hh:mm, or Z when it is zero.
  std::string Format() const;
  static Result<Timestamp> Parse(std::string_view text);

  // Instants compare; the offset does not take part.
  std::strong_ordering operator<=>(const Timestamp& other) const;
  bool operator==(const Timestamp& other) const { return (*this <=> other) == 0; }

 private:
  std::chrono::sys_seconds seconds_;
  std::int32_t nanos_ = 0;
  std::int32_t offset_seconds_ = 0;
};

}  // namespace quorvel::settings
