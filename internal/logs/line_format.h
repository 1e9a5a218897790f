#pragma once

// Text of one log entry, in the console layout and in the fallback JSON layout.

#include <chrono>
#include <cstddef>
#include <source_location>
#include <span>
#include <string>
#include <string_view>

#include "internal/logs/logger.h"

namespace quorvel::logs {

struct Entry {
  std::chrono::system_clock::time_point time;
  Level level;
  std::string_view message;
  std::span<const Field> fields;
  std::string caller;  // "dir/file.cpp:12"
  std::string stack;   // empty when the entry carries none
};

// The source position as its last directory, "/", the file name, ":" and the line.
std::string ShortCaller(const std::source_location& at);

// RFC 3339 in local time, whole seconds, "Z" for UTC.
std::string Rfc3339Local(std::chrono::system_clock::time_point time);

// The longest field value written: a longer one is cut (text::Excerpt). Values quoted from outside
// are cut shorter where they are quoted; this is the last guard of a log that is never rotated.
inline constexpr std::size_t kMaxFieldBytes = 2048;

// The fields as one JSON object, keys in the order given; "" when there are none. Values longer
// than kMaxFieldBytes are cut.
std::string FieldsJson(std::span<const Field> fields);

// time \t level \t caller \t message [\t fields] \n [stack \n]
std::string ConsoleLine(const Entry& entry);

// {"level":..,"ts":..,"caller":..,"msg":..,<fields>,"stacktrace":..}\n
std::string JsonLine(const Entry& entry);

}  // namespace quorvel::logs
