#pragma once

// Child processes without a shell: a thin layer over posix_spawn.
//
// The program is looked up on the search path of this process when argv[0] has no slash. A
// command whose argument, environment entry or directory holds a NUL byte is refused. The
// child's standard input is /dev/null unless the command gives it text, its standard error is
// /dev/null, and so is its standard output unless it is captured, so that started programs never
// write into our own log. Only descriptors without
// FD_CLOEXEC leak into children; everything this code base opens is close-on-exec.

#include <sys/types.h>

#include <future>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/errors/error.h"

namespace quorvel::exec {

struct Command {
  // argv[0] is the program (a name looked up on PATH, or a path); must not be empty.
  std::vector<std::string> argv{};
  // nullopt: the child inherits this process's environment. Otherwise exactly these
  // "KEY=value" entries.
  std::optional<std::vector<std::string>> env{};
  // nullopt: the child starts in this process's working directory.
  std::optional<std::string> dir{};
  // What the child reads on its standard input, then end of file; nullopt: /dev/null. Held in a
  // memory file rather than a pipe, so that a child that never reads cannot block us.
  std::optional<std::string> input{};
};

// How a child ended.
struct ExitStatus {
  int code = -1;   // exit code when the child exited, -1 when a signal ended it
  int signal = 0;  // the terminating signal, 0 when the child exited

  bool Success() const { return signal == 0 && code == 0; }
  // "exit status 3" or "signal: killed".
  std::string Describe() const;
};

struct Completed {
  ExitStatus status{};
  std::string stdout_text{};  // empty unless captured
};

// Runs the command and waits for it. Fails only when it cannot be started; the exit status is
// in the result whatever it is.
Result<Completed> Execute(const Command& command, bool capture_stdout = false);

// Runs the command and waits; a start failure or a non-zero exit is an error ("exit status 1").
Status Run(const Command& command);

// Runs the command, waits and returns its standard output; a non-zero exit is an error.
Result<std::string> Output(const Command& command);

// A child started without waiting for it. A reaper thread waits for every started child, so
// none is left as a zombie; `exited` becomes ready when it has ended. Dropping the handle is
// fine: the child runs on and is still reaped.
struct Started {
  pid_t pid = -1;
  std::shared_future<ExitStatus> exited{};
};

Result<Started> Start(const Command& command);

// Result of looking a program up with `which`.
struct AppInfo {
  bool Installed = false;
  std::string Path{};  // the full path `which` printed, white space trimmed; empty when not found
};

// Runs `which appName` and waits. Not installed when `which` fails, exits non-zero, or is missing.
AppInfo AppExists(std::string_view appName);

}  // namespace quorvel::exec
