/*
 * Drives New() against a temporary home directory, captured standard output and error, and a fixed
 * clock, then reads the lines back, splitting them on tabs or parsing them as JSON. The fixture
 * builds an Environment whose home, outputs and clock it controls, so a test can move the clock or
 * put something unusual at the log path before calling New(). The cases cover the console layout,
 * stack traces and their suppression for peer-away errors, sampling, each fall-back path, the
 * field length cap and appending across runs.
 */
#include "internal/logs/default_logger.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "internal/logs/line_format.h"
#include "lib/testsupport/status_matchers.h"

namespace quorvel::logs {
namespace {

namespace fs = std::filesystem;
using ::quorvel::test::IsOk;
using std::chrono::system_clock;

// Declared ahead because Capture::Text uses it before its definition below.
std::string ReadAll(std::FILE* file);

// A FILE* whose contents the test can read back.
class Capture {
 public:
  // A tmpfile is both writable by the logger and readable here. It is removed when closed.
  Capture() : file_(std::tmpfile()) {}
  ~Capture() { std::fclose(file_); }
  std::FILE* file() const { return file_; }
  std::string Text() const {
    // The logger may still hold buffered bytes, and the position sits at the end after writing, so
    // flush and rewind before reading.
    std::fflush(file_);
    std::rewind(file_);
    return ReadAll(file_);
  }

 private:
  std::FILE* file_;
};

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::vector<std::string> SplitTabs(const std::string& line) {
  std::vector<std::string> parts;
  size_t start = 0;
  // Each tab ends one part and the rest after the last tab is the final part, so a line with four
  // tabs yields five parts and a line without tabs yields one.
  for (size_t tab; (tab = line.find('\t', start)) != std::string::npos; start = tab + 1) {
    parts.push_back(line.substr(start, tab - start));
  }
  parts.push_back(line.substr(start));
  return parts;
}

// The umask can only be read by setting it, so this sets it to 0 and at once puts the old value
// back.
mode_t GetUmask() {
  mode_t mask = ::umask(0);
  ::umask(mask);
  return mask;
}

std::string ReadAll(std::FILE* file) {
  std::string text;
  char buffer[4096];
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;) text.append(buffer, n);
  return text;
}

std::string ReadFile(const fs::path& path) {
  std::unique_ptr<std::FILE, decltype(&std::fclose)> file(std::fopen(path.c_str(), "r"), &std::fclose);
  // A missing or unopenable file reads as "", which lets tests compare against an expected empty
  // log.
  return file ? ReadAll(file.get()) : std::string();
}

class LoggerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and test name keep concurrent runs and tests apart. Removing first clears
    // leftovers from an earlier interrupted run.
    home_ = fs::temp_directory_path() / ("logger-test-" + std::to_string(::getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(home_);
    fs::create_directories(home_);
  }
  void TearDown() override { fs::remove_all(home_); }

  Environment Env(const fs::path& home) {
    Environment env;
    env.home_dir = [home]() -> Result<std::string> { return home.string(); };
    env.standard_output = out_.file();
    env.standard_error = err_.file();
    // Captures this rather than a copy, so a test that advances now_ after New() changes what the
    // logger sees as the current time.
    env.now = [this] { return now_; };
    return env;
  }

  fs::path LogFile() const { return home_ / ".quorvel/logs/quorvelgui.log"; }

  fs::path home_;
  Capture out_;
  Capture err_;
  // A fixed instant makes timestamps predictable and keeps every entry of a test in one sampling
  // second until the test moves it on.
  system_clock::time_point now_ = system_clock::time_point(std::chrono::seconds(1746612000));
};

TEST_F(LoggerTest, ConsoleLineParsesBackIntoItsParts) {
  auto logger = New(Env(home_));
  ASSERT_THAT(logger, IsOk());
  // The Info call starts on the next line, and its defaulted source_location records that call
  // site, so the expected caller is one line below this one.
  int line = __LINE__ + 1;
  (*logger)->Info("starting app with", {String("version", "1.0.0-a5bec49"), String("appName", "Quorvel"),
                                        Int("count", 3), Bool("ok", true)});
  (*logger)->Debug("dropped below info");
  (*logger)->Sync();

  std::vector<std::string> lines = Lines(out_.Text());
  // Only one line is expected because the Debug entry falls below the info threshold.
  ASSERT_EQ(lines.size(), 1u) << out_.Text();
  std::vector<std::string> parts = SplitTabs(lines[0]);
  ASSERT_EQ(parts.size(), 5u);
  EXPECT_EQ(parts[0], Rfc3339Local(now_));
  // Either "Z" or a signed hh:mm offset, the two endings Rfc3339Local can produce.
  EXPECT_TRUE(std::regex_match(parts[0], std::regex(R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}(Z|[+-]\d{2}:\d{2}))")));
  EXPECT_EQ(parts[1], "info");
  // ShortCaller keeps only the last directory and the file name of the source path.
  EXPECT_EQ(parts[2], "logs/default_logger_test.cpp:" + std::to_string(line));
  EXPECT_EQ(parts[3], "starting app with");
  auto fields = nlohmann::ordered_json::parse(parts[4]);
  std::vector<std::string> keys;
  for (auto& [key, value] : fields.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"version", "appName", "count", "ok"}));
  EXPECT_EQ(fields["version"], "1.0.0-a5bec49");
  EXPECT_EQ(fields["count"], 3);

  // The file gets the same bytes as standard output; nothing goes to standard error.
  EXPECT_EQ(ReadFile(LogFile()), out_.Text());
  EXPECT_EQ(err_.Text(), "");
}

TEST_F(LoggerTest, EntryWithoutFieldsHasFourPartsAndErrorsCarryAStack) {
  auto logger = New(Env(home_));
  ASSERT_THAT(logger, IsOk());
  (*logger)->Info("quitting tray app...");
  (*logger)->Error("failed to open login window", {Err(Error::Wrap("rpc error", Error("unavailable")))});
  (*logger)->Sync();

  std::vector<std::string> lines = Lines(out_.Text());
  // At least three lines: the info entry, the error entry, and one or more stack trace lines after
  // it.
  ASSERT_GE(lines.size(), 3u) << out_.Text();
  EXPECT_EQ(SplitTabs(lines[0]).size(), 4u);
  std::vector<std::string> error = SplitTabs(lines[1]);
  ASSERT_EQ(error.size(), 5u);
  EXPECT_EQ(error[1], "error");
  EXPECT_EQ(error[4], R"({"error":"rpc error: unavailable"})");
  // The stack trace follows on lines of its own, which are not entries.
  EXPECT_FALSE(std::regex_search(lines[2], std::regex(R"(^\d{4}-\d{2}-\d{2}T)")));
}

TEST_F(LoggerTest, ErrorsExpectedWhileAPeerIsAwayKeepTheirLineWithoutAStack) {
  auto logger = New(Env(home_));
  ASSERT_THAT(logger, IsOk());
  const Error away =
      Error("failed to execute http request: connect /var/run/quorvel.sock: No such file or directory").MarkPeerAway();
  (*logger)->Error("failed to get version", {Err(away)});
  (*logger)->Error("failed to get state", {String("pass", "1"), Err(Error::Wrap("failed to get state", away))});
  (*logger)->Error("failed to get VPN status", {Err(Error("failed to execute http request: timed out"))});
  (*logger)->Sync();

  std::vector<std::string> lines = Lines(out_.Text());
  ASSERT_GE(lines.size(), 4u) << out_.Text();
  // Neither peer-away error gets a stack. The wrapped one must keep the mark too, or lines[2]
  // would be a stack line instead of the next entry.
  EXPECT_EQ(SplitTabs(lines[0])[3], "failed to get version");
  EXPECT_EQ(SplitTabs(lines[0])[4],
            R"({"error":"failed to execute http request: connect /var/run/quorvel.sock: No such file or directory"})");
  EXPECT_EQ(SplitTabs(lines[1])[3], "failed to get state");
  // Any other failure still carries its stack trace on the lines after it.
  EXPECT_EQ(SplitTabs(lines[2])[3], "failed to get VPN status");
  // Only the third error, which is not marked, is followed by a stack line.
  EXPECT_FALSE(std::regex_search(lines[3], std::regex(R"(^\d{4}-\d{2}-\d{2}T)")));
}

TEST_F(LoggerTest, SamplingKeepsFirstHundredThenEveryHundredthPerSecondLevelAndMessage) {
  auto logger = New(Env(home_));
  ASSERT_THAT(logger, IsOk());
  auto count = [&](const std::string& message) {
    int n = 0;
    for (const std::string& line : Lines(out_.Text())) {
      auto parts = SplitTabs(line);
      if (parts.size() >= 4 && parts[3] == message) ++n;
    }
    return n;
  };

  // Per second, level and message: the first 100 are written, then only each 100th count. So the
  // 101st through 199th are dropped and the 200th is written.
  for (int i = 1; i <= 100; ++i) (*logger)->Info("tick");
  EXPECT_EQ(count("tick"), 100);  // the 100th is written
  (*logger)->Info("tick");
  EXPECT_EQ(count("tick"), 100);  // the 101st is not
  for (int i = 102; i <= 199; ++i) (*logger)->Info("tick");
  EXPECT_EQ(count("tick"), 100);
  (*logger)->Info("tick");
  EXPECT_EQ(count("tick"), 101);  // the 200th is

  // Another message and another level have counts of their own.
  (*logger)->Info("tock");
  EXPECT_EQ(count("tock"), 1);

  // A new second starts over.
  now_ += std::chrono::seconds(1);
  (*logger)->Info("tick");
  // The new second resets the count, so this tick is written even though the previous second
  // reached 200.
  EXPECT_EQ(count("tick"), 102);
}

TEST_F(LoggerTest, WithoutHomeDirectoryLinesGoToStandardOutputOnly) {
  Environment env = Env(home_);
  // A failing home lookup leaves console output only: no directory is created and nothing is
  // reported on standard error.
  env.home_dir = []() -> Result<std::string> { return Fail("$HOME is not defined"); };
  auto logger = New(env);
  ASSERT_THAT(logger, IsOk());
  (*logger)->Info("starting app with");
  (*logger)->Sync();
  EXPECT_EQ(Lines(out_.Text()).size(), 1u);
  EXPECT_EQ(err_.Text(), "");
  EXPECT_FALSE(fs::exists(home_ / ".quorvel"));
}

TEST_F(LoggerTest, UncreatableLogDirectoryLeavesStandardOutputOnly) {
  // A regular file where the directory belongs makes directory creation fail, so the logger keeps
  // standard output alone.
  std::ofstream(home_ / ".quorvel") << "a file where the directory should be";
  auto logger = New(Env(home_));
  ASSERT_THAT(logger, IsOk());
  (*logger)->Info("starting app with");
  (*logger)->Sync();
  EXPECT_EQ(Lines(out_.Text()).size(), 1u);
  EXPECT_EQ(err_.Text(), "");
}

TEST_F(LoggerTest, UnopenableLogFileFallsBackToJsonOnStandardErrorSilently) {
  // A directory in the file's place cannot be opened for appending, even by root.
  fs::create_directories(LogFile());
  auto logger = New(Env(home_));
  ASSERT_THAT(logger, IsOk());
  (*logger)->Info("starting app with", {String("version", "1.0.0")});
  (*logger)->Error("failed to listen to network address", {Err(Error("address in use"))});
  (*logger)->Sync();

  // The fallback replaces the console output as well, so standard output stays empty.
  EXPECT_EQ(out_.Text(), "");
  std::vector<std::string> lines = Lines(err_.Text());
  ASSERT_EQ(lines.size(), 2u) << err_.Text();
  auto info = nlohmann::ordered_json::parse(lines[0]);
  std::vector<std::string> keys;
  for (auto& [key, value] : info.items()) keys.push_back(key);
  // Fields follow the fixed keys in the order given, with stacktrace added after them for error
  // entries.
  EXPECT_EQ(keys, (std::vector<std::string>{"level", "ts", "caller", "msg", "version"}));
  EXPECT_EQ(info["level"], "info");
  // ts is seconds since the epoch as a double, taken from the injected clock.
  EXPECT_DOUBLE_EQ(info["ts"].get<double>(), 1746612000.0);
  auto error = nlohmann::json::parse(lines[1]);
  EXPECT_EQ(error["error"], "address in use");
  EXPECT_FALSE(error["stacktrace"].get<std::string>().empty());
  // The reason for falling back is not written by New() itself.
  EXPECT_EQ(err_.Text().find("Failed to initialize custom logger"), std::string::npos);
}

// What stands at the log file's place must not stall the start or redirect the lines: a FIFO (with
// or without a reader), a link, or another user's file is the unopenable case.
TEST_F(LoggerTest, AnythingButARegularFileOfOursAtTheLogPathFallsBackWithoutBlocking) {
  const fs::path target = home_ / "elsewhere.log";
  int reader = -1;
  struct Case {
    const char* what;
    std::function<void()> place;
  };
  const Case cases[] = {
      {"fifo", [&] { ASSERT_EQ(::mkfifo(LogFile().c_str(), 0600), 0); }},
      {"fifo with a reader",
       [&] {
         ASSERT_EQ(::mkfifo(LogFile().c_str(), 0600), 0);
         reader = ::open(LogFile().c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
         ASSERT_GE(reader, 0);
       }},
      {"link to a file", [&] { fs::create_symlink(target, LogFile()); }},
      {"dangling link", [&] { fs::create_symlink(home_ / "missing.log", LogFile()); }},
      {"another user's file",
       [&] {
         std::ofstream(LogFile()) << "";
         ASSERT_EQ(::chown(LogFile().c_str(), 65534, 65534), 0) << "the test runs as root";
       }},
  };
  std::size_t written = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts from an empty log directory, but err_ is never cleared, so the captured
    // error text grows by one line per case.
    fs::remove_all(home_ / ".quorvel");
    fs::create_directories(LogFile().parent_path());
    // Rewritten each case so that a link that redirected the append would show up as extra text in
    // the target.
    std::ofstream(target) << "kept\n";
    c.place();

    // With O_NONBLOCK, a FIFO without a reader fails to open at once and one with a reader is
    // refused as not a regular file. O_NOFOLLOW refuses either link, and a file of another uid is
    // refused by owner.
    auto logger = New(Env(home_));  // returns at once instead of waiting for a reader
    ASSERT_THAT(logger, IsOk());
    (*logger)->Info("starting app with");
    (*logger)->Sync();
    EXPECT_EQ(out_.Text(), "");
    const auto lines = Lines(err_.Text());
    // The count of lines written so far across all cases, one more for this case.
    ASSERT_EQ(lines.size(), ++written);
    EXPECT_NE(lines.back().find(R"("msg":"starting app with")"), std::string::npos);
    EXPECT_EQ(ReadFile(target), "kept\n");
    // O_NOFOLLOW also stops O_CREAT from creating the dangling link's target.
    EXPECT_FALSE(fs::exists(home_ / "missing.log"));
    // Closes the reader of the FIFO case and resets it to -1 so later cases skip this.
    if (reader >= 0) ::close(std::exchange(reader, -1));
  }
}

// A value quoted from outside must not turn one line into megabytes.
TEST_F(LoggerTest, LongFieldValuesAreCutWithTheirLength) {
  auto logger = New(Env(home_));
  ASSERT_THAT(logger, IsOk());
  (*logger)->Info("failed to get state", {String("error", std::string(1 << 20, 'x'))});
  (*logger)->Sync();
  const std::string line = ReadFile(LogFile());
  // The margin of 200 bytes covers the timestamp, level, caller, message, key and the excerpt's
  // suffix.
  EXPECT_LT(line.size(), kMaxFieldBytes + 200);
  EXPECT_NE(line.find("\u2026 (1048576 bytes)"), std::string::npos) << line.substr(line.size() - 100);
}

TEST_F(LoggerTest, FileIsAppendedAcrossRunsAndCreatedWithDirectoryModes) {
  // Two loggers in turn on the same path: the second must append to the first's file rather than
  // truncate it.
  for (int run = 0; run < 2; ++run) {
    auto logger = New(Env(home_));
    ASSERT_THAT(logger, IsOk());
    (*logger)->Info("starting app with");
    (*logger)->Sync();
  }
  EXPECT_EQ(Lines(ReadFile(LogFile())).size(), 2u);
  struct stat info {};
  ASSERT_EQ(::stat((home_ / ".quorvel/logs").c_str(), &info), 0);
  // The created directories use 0755 less the process umask; for example, a umask of 022 leaves
  // 0755 and 077 leaves 0700.
  EXPECT_EQ(info.st_mode & 0777, 0755u & ~GetUmask());
}

}  // namespace
}  // namespace quorvel::logs
