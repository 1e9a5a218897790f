#pragma once

// RFC 3339 date-times: "2026-01-02T15:04:05Z", with an optional fraction of up to nine digits and
// "Z" or a numeric zone offset. Times beyond what the nanosecond clock holds (about 1678 to 2262)
// are clamped to its ends rather than refused, so a far "never expires" date still reads as later
// than now.

#include <string>
#include <string_view>

#include "internal/service/records.h"
#include "lib/errors/error.h"

namespace quorvel::service {

Result<Time> ParseRFC3339(std::string_view text);

// UTC, "Z", the fraction with trailing zeros dropped (none when whole seconds).
std::string FormatRFC3339(Time time);

}  // namespace quorvel::service
