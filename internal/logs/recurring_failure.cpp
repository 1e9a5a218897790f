/*
 * Counts consecutive failures under a mutex and turns them into a small number of log entries: the
 * first failure in full, selected repeats with their count, and one recovery entry that reports
 * how many failures there were. The logging itself happens after the lock is released.
 */
#include "internal/logs/recurring_failure.h"

namespace quorvel::logs {
namespace {

// For example, counts 10, 100, 1000 and 2000 are logged, but 500 and 1500 are not.
bool CountIsLogged(std::uint64_t failures) { return failures == 10 || failures == 100 || failures % 1000 == 0; }

}  // namespace

void RecurringFailure::Failed(Logger& logger, const Error& error, std::source_location at) {
  std::uint64_t failures = 0;
  {
    std::lock_guard lock(mu_);
    // Only the increment is guarded; the logger is called after the lock is released.
    failures = ++failures_;
  }
  if (failures == 1) {
    logger.Write(Level::Error, message_, Fields{Err(error)}, at);
  } else if (CountIsLogged(failures)) {
    logger.Write(Level::Error, message_, Fields{Err(error), Int("repeated", static_cast<std::int64_t>(failures))}, at);
  }
}

void RecurringFailure::Succeeded(Logger& logger, std::source_location at) {
  std::uint64_t failures = 0;
  {
    std::lock_guard lock(mu_);
    // Resetting to 0 makes the next failure count as a first one again and be logged in full.
    failures = std::exchange(failures_, 0);
  }
  if (failures > 0) {
    logger.Write(Level::Info, message_ + ": recovered", Fields{Int("failures", static_cast<std::int64_t>(failures))},
                 at);
  }
}

}  // namespace quorvel::logs
