#pragma once

// Outside values quoted into errors and log lines, cut to a bounded length: a peer that sends a
// megabyte-long token must not make every error about it a megabyte long.

#include <cstddef>
#include <string>
#include <string_view>

namespace quorvel::text {

inline constexpr std::size_t kExcerptBytes = 200;

// `text` itself when it has at most `max_bytes` bytes; otherwise its first bytes up to that bound,
// cut before a UTF-8 sequence that would not fit, then "… (N bytes)" with the whole length.
std::string Excerpt(std::string_view text, std::size_t max_bytes = kExcerptBytes);

}  // namespace quorvel::text
