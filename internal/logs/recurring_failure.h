#pragma once

// A failure that may come back on every pass of a loop (the service down, a broken reply): its
// first occurrence is logged in full, the repeats only as a count now and then (the 10th, the
// 100th, then every 1000th, with the latest error), and the recovery once. A log that is never
// rotated must not get the same line every few seconds for as long as the fault lasts.

#include <cstdint>
#include <mutex>
#include <source_location>
#include <string>
#include <utility>

#include "internal/logs/logger.h"
#include "lib/errors/error.h"

namespace quorvel::logs {

class RecurringFailure {
 public:
  // `message` is the failure's log message ("failed to get state").
  explicit RecurringFailure(std::string message) : message_(std::move(message)) {}

  // At error level: `message` {"error": ...}, or on a counted repeat {"error": ..., "repeated": n}.
  void Failed(Logger& logger, const Error& error, std::source_location at = std::source_location::current());
  // After failures, once at info level: "<message>: recovered" {"failures": n}.
  void Succeeded(Logger& logger, std::source_location at = std::source_location::current());

 private:
  const std::string message_;
  std::mutex mu_;
  std::uint64_t failures_ = 0;  // guarded by mu_; in a row, since the last success
};

}  // namespace quorvel::logs
