#pragma once

// The process-wide logger: console lines to standard output and the log file under the home
// directory, with fall-backs so that the program always has a logger.

#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>

#include "internal/logs/logger.h"

namespace quorvel::logs {

// What the logger writes to and reads from; the defaults are the real process's.
struct Environment {
  std::function<Result<std::string>()> home_dir;  // default: $HOME
  std::FILE* standard_output = stdout;
  std::FILE* standard_error = stderr;
  std::function<std::chrono::system_clock::time_point()> now;  // default: the system clock
};

// ~/.quorvel/logs/quorvelgui.log, or the error of looking up the home directory.
Result<std::string> getLogFilePath(const Environment& env = {});

// The configured logger (see default_logger.cpp for the fall-backs it takes on its own).
Result<std::unique_ptr<Logger>> New(const Environment& env = {});

// JSON lines on standard error; used when the configured logger cannot be built.
std::unique_ptr<Logger> NewFallback(const Environment& env = {});

// Drops every entry: the last resort.
std::unique_ptr<Logger> NewDiscarding();

// New(), or the fallback (which then logs why), chosen once while the program loads.
Logger& DefaultLogger();

}  // namespace quorvel::logs
