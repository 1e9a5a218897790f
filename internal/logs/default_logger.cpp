/*
 * Builds the process-wide logger. When a home directory is available, New writes console-formatted
 * lines to stdout and to a log file under that home, using stderr and the file for the logger's
 * own errors. If the home or the directory cannot be set up, it logs to stdout only. If the file
 * cannot be opened, it falls back to JSON lines on stderr. SinkLogger drops entries below Info,
 * samples the rest, formats each line itself, and writes and flushes every sink. DefaultLogger
 * builds the logger once, on first use.
 */
#include "internal/logs/default_logger.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <vector>

#include <spdlog/details/console_globals.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/stdout_sinks.h>

#include "internal/logs/line_format.h"
#include "internal/logs/log_file.h"
#include "internal/logs/sampler.h"
#include "internal/logs/stack_trace.h"

namespace quorvel::logs {
namespace {

using Clock = std::function<std::chrono::system_clock::time_point()>;
using SinkPtr = std::shared_ptr<spdlog::sinks::sink>;

enum class Encoding { Console, Json };

Clock ClockOf(const Environment& env) {
  // A clock supplied in the environment replaces the system clock, so timestamps can be fixed.
  return env.now ? env.now : [] { return std::chrono::system_clock::now(); };
}

// Lines arrive fully formatted; the sinks only write them.
SinkPtr Plain(SinkPtr sink) {
  // The "%v" pattern makes the sink emit the prepared line unchanged, adding no time or level of
  // its own.
  sink->set_formatter(std::make_unique<spdlog::pattern_formatter>("%v", spdlog::pattern_time_type::local, ""));
  return sink;
}

SinkPtr FileSink(std::FILE* file) {
  return Plain(std::make_shared<spdlog::sinks::stdout_sink_base<spdlog::details::console_mutex>>(file));
}

// A sink that owns the file it writes, closing it with the logger.
class OwnedFileSink final : public spdlog::sinks::stdout_sink_base<spdlog::details::console_mutex> {
 public:
  // The base receives the raw pointer, and file_ takes ownership of the same FILE, keeping it open
  // for as long as the sink exists.
  explicit OwnedFileSink(OwnedFile file) : stdout_sink_base(file.get()), file_(std::move(file)) {}

 private:
  OwnedFile file_;
};

class SinkLogger final : public Logger {
 public:
  SinkLogger(Encoding encoding, std::vector<SinkPtr> outputs, std::vector<SinkPtr> error_outputs, Clock now)
      : encoding_(encoding),
        outputs_(std::move(outputs)),
        error_outputs_(std::move(error_outputs)),
        now_(std::move(now)) {}

  void Write(Level level, std::string_view msg, std::span<const Field> fields,
             const std::source_location& at) override {
    // Entries below Info are dropped before the clock is read or the sampler is consulted.
    if (level < Level::Info) return;
    auto time = now_();
    // Entries the sampler drops are never formatted.
    if (!sampler_.Keep(level, msg, time)) return;
    Entry entry{time, level, msg, fields, ShortCaller(at), WantsStackTrace(level, fields) ? CurrentStackTrace() : ""};
    std::string line = encoding_ == Encoding::Console ? ConsoleLine(entry) : JsonLine(entry);
    // Emit catches its own exceptions, so a failing sink does not stop the line from reaching the
    // others.
    for (const SinkPtr& sink : outputs_) Emit(sink, line);
  }

  void Sync() override {
    for (const SinkPtr& sink : outputs_) {
      try {
        sink->flush();
      } catch (const std::exception& e) {
        // A failed flush is reported, and the loop continues with the remaining sinks.
        ReportOwnError(std::string("sync error: ") + e.what());
      }
    }
  }

 private:
  void Emit(const SinkPtr& sink, std::string_view line) {
    try {
      sink->log(spdlog::details::log_msg(spdlog::source_loc{}, "", spdlog::level::info, line));
      // Unbuffered like a plain write: a termination signal ends the process without a flush.
      sink->flush();
    } catch (const std::exception& e) {
      ReportOwnError(std::string("write error: ") + e.what());
    }
  }

  // The logger's own failures go to its error outputs, never back through itself.
  void ReportOwnError(const std::string& what) {
    // Error lines are a local RFC 3339 timestamp plus the text, independent of the logger's
    // encoding.
    std::string line = Rfc3339Local(now_()) + " " + what + "\n";
    for (const SinkPtr& sink : error_outputs_) {
      try {
        sink->log(spdlog::details::log_msg(spdlog::source_loc{}, "", spdlog::level::err, line));
        sink->flush();
      } catch (const std::exception&) {
        // Nowhere left to report to.
      }
    }
  }

  Encoding encoding_;
  std::vector<SinkPtr> outputs_;
  std::vector<SinkPtr> error_outputs_;
  Clock now_;
  Sampler sampler_;
};

class DiscardingLogger final : public Logger {
 public:
  void Write(Level, std::string_view, std::span<const Field>, const std::source_location&) override {}
  void Sync() override {}
};

Result<std::string> HomeFromEnvironment() {
  const char* home = std::getenv("HOME");
  // An empty HOME is treated the same as an unset one.
  if (home == nullptr || *home == '\0') return Fail("$HOME is not defined");
  return std::string(home);
}

// mkdir -p with mode 0755.
Status MakeDirectories(const std::string& path) {
  // The search starts at index 1 so a leading '/' yields no empty prefix. For
  // "/home/u/.quorvel/logs" the prefixes are "/home", "/home/u", "/home/u/.quorvel", and finally
  // the whole path once find returns npos.
  for (size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
    std::string prefix = path.substr(0, slash);
    if (::mkdir(prefix.c_str(), 0755) != 0 && errno != EEXIST) {
      return Fail("mkdir " + prefix + ": " + std::strerror(errno));
    }
    struct stat info {};
    // EEXIST is tolerated, but the stat check still fails when a non-directory occupies the path.
    if (::stat(prefix.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
      return Fail("mkdir " + prefix + ": not a directory");
    }
    if (slash == std::string::npos) return {};
  }
}

// For a path without '/', rfind returns npos and the whole string is returned.
std::string DirectoryOf(const std::string& path) { return path.substr(0, path.rfind('/')); }

}  // namespace

Result<std::string> getLogFilePath(const Environment& env) {
  // A home_dir function in the environment takes precedence over $HOME.
  auto home = env.home_dir ? env.home_dir() : HomeFromEnvironment();
  if (!home) return std::unexpected(home.error());
  return *home + "/.quorvel/logs/quorvelgui.log";
}

Result<std::unique_ptr<Logger>> New(const Environment& env) {
  SinkPtr out = FileSink(env.standard_output);
  SinkPtr err = FileSink(env.standard_error);

  auto path = getLogFilePath(env);
  // With no home or no directory, the logger writes to stdout only and reports nothing about the
  // missing file.
  if (!path || !MakeDirectories(DirectoryOf(*path))) {
    return std::make_unique<SinkLogger>(Encoding::Console, std::vector{out}, std::vector{err}, ClockOf(env));
  }
  // An unopenable file (a link, a FIFO, another user's file among them) falls back silently: no
  // failure line is written for it.
  auto opened = OpenLogFile(*path);
  if (!opened) return NewFallback(env);
  // Also covers a throw while constructing the file sink, which falls back the same way.
  try {
    SinkPtr file = Plain(std::make_shared<OwnedFileSink>(std::move(*opened)));
    return std::make_unique<SinkLogger>(Encoding::Console, std::vector{out, file}, std::vector{err, file},
                                        ClockOf(env));
  } catch (const std::exception&) {
    return NewFallback(env);
  }
}

std::unique_ptr<Logger> NewFallback(const Environment& env) {
  SinkPtr err = FileSink(env.standard_error);
  // stderr is both the only output and the error output.
  return std::make_unique<SinkLogger>(Encoding::Json, std::vector{err}, std::vector{err}, ClockOf(env));
}

std::unique_ptr<Logger> NewDiscarding() { return std::make_unique<DiscardingLogger>(); }

namespace {

// If New fails, the fallback logs the reason. Any exception thrown while choosing yields a logger
// that discards everything, so no exception escapes.
std::unique_ptr<Logger> ChooseDefaultLogger() {
  try {
    auto configured = New();
    if (configured) return std::move(*configured);
    auto fallback = NewFallback();
    fallback->Error("Failed to initialize custom logger", {Err(configured.error())});
    return fallback;
  } catch (const std::exception&) {
    return NewDiscarding();
  }
}

}  // namespace

Logger& DefaultLogger() {
  // A function-local static: initialized once on first use, even with concurrent callers, and kept
  // until the process exits.
  static const std::unique_ptr<Logger> logger = ChooseDefaultLogger();
  return *logger;
}

}  // namespace quorvel::logs
