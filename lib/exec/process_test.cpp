/*
 * Runs real programs, mostly `sh -c` scripts built by Shell, to check exit reporting, output
 * capture, environment, standard input, working directory, start errors, argument passing,
 * reaping, NUL refusal, exit while children run, AppExists and ShellQuote.
 */
#include "lib/exec/process.h"

#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "lib/exec/shell_quote.h"
#include "lib/exec/test_support.h"
#include "lib/testsupport/status_matchers.h"

namespace quorvel::exec {
namespace {

using quorvel::test::ErrorIs;
using quorvel::test::IsOk;
using quorvel::test::ScopedEnv;
using quorvel::test::TempDir;
using test::StubPath;
using ::testing::Not;

Command Shell(const std::string& script) { return Command{.argv = {"sh", "-c", script}}; }

TEST(ExecTest, ExitStatusIsReportedAndNonZeroIsAnErrorForRun) {
  auto completed = Execute(Shell("exit 3"));
  ASSERT_THAT(completed, IsOk());
  EXPECT_EQ(completed->status.code, 3);
  EXPECT_FALSE(completed->status.Success());

  EXPECT_THAT(exec::Run(Shell("exit 3")), ErrorIs("exit status 3"));
  EXPECT_THAT(exec::Run(Shell("exit 0")), IsOk());
}

// `kill -9 $$` kills the shell itself, so the status carries a signal and Describe yields its
// lowercased description.
TEST(ExecTest, SignalEndIsDescribed) { EXPECT_THAT(exec::Run(Shell("kill -9 $$")), ErrorIs("signal: killed")); }

TEST(ExecTest, OutputCapturesStandardOutputOnly) {
  auto output = Output(Shell("printf 'line one\\nline two'; echo noise >&2"));
  ASSERT_THAT(output, IsOk());
  EXPECT_EQ(*output, "line one\nline two");
  // Output written before a non-zero exit is dropped; only the error is returned.
  EXPECT_THAT(Output(Shell("printf partial; exit 1")), ErrorIs("exit status 1"));
}

TEST(ExecTest, EnvironmentIsInheritedOrExactlyTheGivenOne) {
  ScopedEnv env;
  env.Set("QUORVEL_EXEC_TEST", "inherited");
  EXPECT_EQ(Output(Shell("printf %s \"$QUORVEL_EXEC_TEST\"")).value_or("?"), "inherited");

  Command given = Shell("printf '%s|%s' \"$QUORVEL_EXEC_TEST\" \"$OTHER\"");
  given.env = std::vector<std::string>{"OTHER=given"};
  // An explicit environment replaces the inherited one, so the first %s is empty: "|given".
  EXPECT_EQ(Output(given).value_or("?"), "|given");
}

// Given text is what the child reads, then end of file; a child that never reads still lets us go
// on, however much was given.
TEST(ExecTest, StandardInputIsTheGivenTextOrNothing) {
  Command cat{.argv = {"cat"}};
  EXPECT_EQ(Output(cat).value_or("?"), "");
  // Eighteen bytes with a NUL inside: input is not checked for NUL bytes, unlike arguments, and
  // comes back unchanged.
  cat.input = std::string("100.64.0.7\n\0binary", 18);
  EXPECT_EQ(Output(cat).value_or("?"), *cat.input);

  Command ignores = Shell("exit 0");
  // 4 << 20 is 4194304 bytes, all written into the memory file before the child starts, so a child
  // that exits without reading still lets Run finish.
  ignores.input = std::string(4 << 20, 'x');
  EXPECT_THAT(exec::Run(ignores), IsOk());
}

TEST(ExecTest, WorkingDirectoryIsApplied) {
  TempDir dir;
  Command command = Shell("pwd -P");
  command.dir = dir.Path().string();
  auto output = Output(command);
  ASSERT_THAT(output, IsOk());
  // pwd -P prints the physical path, so the expected value is canonicalised too.
  EXPECT_EQ(*output, std::filesystem::canonical(dir.Path()).string() + "\n");
}

TEST(ExecTest, MissingProgramIsAStartError) {
  const std::string expected = "exec: \"quorvel-no-such-program\": No such file or directory";
  EXPECT_THAT(Execute(Command{.argv = {"quorvel-no-such-program"}}), ErrorIs(expected));
  EXPECT_THAT(Start(Command{.argv = {"quorvel-no-such-program"}}), ErrorIs(expected));
  // An empty argv fails with "exec: no command" before anything is started.
  EXPECT_THAT(exec::Run(Command{}), Not(IsOk()));
}

TEST(ExecTest, HostileArgumentsReachTheProgramAsOneWordEach) {
  const std::vector<std::string> hostile = {"a b", "x;touch pwned", "it's", "$(touch pwned)", "-rf", "`id`", ""};
  TempDir dir;
  Command command{.argv = {"printf", "[%s]"}};
  command.argv.insert(command.argv.end(), hostile.begin(), hostile.end());
  command.dir = dir.Path().string();
  auto output = Output(command);
  ASSERT_THAT(output, IsOk());
  // Each argument arrives as one word, the empty one as "[]", and no shell interprets them, so no
  // file named pwned appears.
  EXPECT_EQ(*output, "[a b][x;touch pwned][it's][$(touch pwned)][-rf][`id`][]");
  EXPECT_FALSE(std::filesystem::exists(dir.Path() / "pwned"));
}

TEST(ExecTest, StartedChildIsReapedWithoutWaiting) {
  TempDir dir;
  auto started = Start(Shell("sleep 0.2; echo done > '" + (dir / "marker") + "'; exit 7"));
  ASSERT_THAT(started, IsOk());
  ASSERT_EQ(started->exited.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_EQ(started->exited.get().code, 7);
  EXPECT_EQ(test::ReadFile(dir / "marker"), "done\n");
  // Already reaped: no zombie is left to collect.
  int raw = 0;
  // The reaper thread already collected the child, so waitpid finds no such child and sets ECHILD.
  EXPECT_EQ(::waitpid(started->pid, &raw, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
}

TEST(ExecTest, ANulByteAnywhereRefusesTheCommand) {
  // The child would see "exit 0" only: a cut line that succeeds instead of the one asked for.
  const std::string cut("exit 0\0exit 3", 13);
  Command in_argument = Shell(cut);
  Command in_environment = Shell("exit 0");
  in_environment.env = std::vector<std::string>{std::string("A=1\0B=2", 7)};
  Command in_directory = Shell("exit 0");
  in_directory.dir = std::string("/\0tmp", 5);
  const struct {
    const char* label;
    Command command;
    std::string error;
  } cases[] = {
      {"argument", in_argument, "exec: argument 2 contains a NUL byte"},
      {"environment", in_environment, "exec: environment entry contains a NUL byte"},
      {"directory", in_directory, "exec: directory contains a NUL byte"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_THAT(exec::Run(c.command), ErrorIs(c.error));
    // Start fails in Spawn for the same commands, before any reaper thread is made.
    EXPECT_THAT(Start(c.command), ErrorIs(c.error));
  }
}

// Children started without waiting may still run, or be ending, while this process exits: their
// reapers hold nothing that exit destroys. Run in a forked copy so that its exit is observable.
TEST(ExecTest, ExitWhileStartedChildrenRunIsClean) {
  const pid_t copy = ::fork();
  if (copy == 0) {
    for (int i = 0; i < 8; ++i) {
      // A failed start ends the copy at once with status 20, which the parent's check for 0
      // reports.
      if (!Start(Shell(i % 2 == 0 ? "exit 0" : "sleep 0.05"))) ::_exit(20);
    }
    std::exit(0);  // static destructors run while reapers wait or wake
  }
  ASSERT_GT(copy, 0);
  int raw = 0;
  // The parent requires a normal exit with status 0; a crash during exit would show as a signal
  // instead.
  ASSERT_EQ(::waitpid(copy, &raw, 0), copy);
  ASSERT_TRUE(WIFEXITED(raw)) << "ended by signal " << WTERMSIG(raw);
  EXPECT_EQ(WEXITSTATUS(raw), 0);
}

TEST(ExecTest, AppExistsUsesWhich) {
  StubPath stubs;
  stubs.Link("which");
  stubs.AddRecorder("some-client");
  ScopedEnv env;
  env.Set("PATH", stubs.Bin());

  // With PATH holding only the stub directory, `which` finds some-client there.
  AppInfo found = AppExists("some-client");
  EXPECT_TRUE(found.Installed);
  EXPECT_EQ(found.Path, stubs.Bin() + "/some-client");

  AppInfo missing = AppExists("not-installed");
  EXPECT_FALSE(missing.Installed);
  EXPECT_EQ(missing.Path, "");

  // PATH names a directory that does not exist, so `which` cannot be started and AppExists reports
  // not installed.
  env.Set("PATH", stubs.Bin() + "/nowhere");  // `which` itself missing
  EXPECT_EQ(AppExists("some-client").Path, "");
}

TEST(ShellQuoteTest, EveryValueIsOneLiteralWordForTheShell) {
  EXPECT_EQ(ShellQuote("plain"), "'plain'");
  EXPECT_EQ(ShellQuote(""), "''");
  // A single quote closes the quoted word, is added escaped, and a new quoted word opens: 'it'
  // then \' then 's'.
  EXPECT_EQ(ShellQuote("it's"), "'it'\\''s'");

  TempDir dir;
  for (std::string value :
       {"a b", "x; touch pwned", "it's", "$(touch pwned)", "`touch pwned`", "-n", "\\", "''", "line\nbreak", "*", ""}) {
    Command command = Shell("printf '[%s]' " + ShellQuote(value));
    command.dir = dir.Path().string();
    // Each value, printed between brackets by the shell, comes back exactly as given.
    EXPECT_EQ(Output(command).value_or("?"), "[" + value + "]") << value;
  }
  EXPECT_FALSE(std::filesystem::exists(dir.Path() / "pwned"));
}

}  // namespace
}  // namespace quorvel::exec
