#pragma once

// The structured logger every component is handed. Entries carry a message and typed fields;
// the line layout, outputs and sampling live in the implementation.

#include <cstdint>
#include <source_location>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "lib/errors/error.h"

namespace quorvel::logs {

enum class Level { Debug, Info, Warn, Error };

std::string_view LevelName(Level level);

// A JSON value already encoded as text (objects, arrays, anything not covered below).
struct RawJson {
  std::string text;
};

struct Field {
  std::string key;
  std::variant<std::string, std::int64_t, double, bool, RawJson> value;
  // An error that is expected while a peer is away: the entry keeps its line but no stack trace,
  // which would only repeat the same frames on every pass until the peer is back.
  bool expected_failure = false;
};

inline Field String(std::string key, std::string_view value) { return {std::move(key), std::string(value), false}; }
inline Field Int(std::string key, std::int64_t value) { return {std::move(key), value, false}; }
inline Field Float(std::string key, double value) { return {std::move(key), value, false}; }
inline Field Bool(std::string key, bool value) { return {std::move(key), value, false}; }
inline Field Json(std::string key, std::string encoded) { return {std::move(key), RawJson{std::move(encoded)}, false}; }
// An error goes under "error" as its message text; one marked as a peer's absence is expected.
inline Field Err(const Error& error) { return {"error", error.Message(), error.PeerAway()}; }

// Whether an error-level entry with these fields is followed by a stack trace.
bool WantsStackTrace(Level level, std::span<const Field> fields);

using Fields = std::vector<Field>;

class Logger {
 public:
  virtual ~Logger() = default;

  void Debug(std::string_view msg, Fields fields = {}, std::source_location at = std::source_location::current()) {
    Write(Level::Debug, msg, fields, at);
  }
  void Info(std::string_view msg, Fields fields = {}, std::source_location at = std::source_location::current()) {
    Write(Level::Info, msg, fields, at);
  }
  void Warn(std::string_view msg, Fields fields = {}, std::source_location at = std::source_location::current()) {
    Write(Level::Warn, msg, fields, at);
  }
  void Error(std::string_view msg, Fields fields = {}, std::source_location at = std::source_location::current()) {
    Write(Level::Error, msg, fields, at);
  }

  // Flushes every output.
  virtual void Sync() = 0;

  virtual void Write(Level level, std::string_view msg, std::span<const Field> fields,
                     const std::source_location& at) = 0;
};

}  // namespace quorvel::logs
