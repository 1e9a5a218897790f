/*
 * Runs child programs through posix_spawnp without a shell. Spawn checks the command, wires the
 * child's standard descriptors with file actions (a memory file or /dev/null for input, a pipe or
 * /dev/null for output, /dev/null for errors), resets the signal mask and selected dispositions,
 * then starts the program. Execute reads any captured output to end of file before waiting, Run
 * and Output turn a non-zero status into an error, and Start leaves the wait to a detached thread
 * that fulfils a promise. AppExists is Output run on `which`, with the printed path trimmed.
 */
#include "lib/exec/process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <thread>

// The child's environment when the command gives none.
extern char** environ;

namespace quorvel::exec {
namespace {

Error SystemError(std::string_view what, int error_number) {
  // Takes the error number as a parameter because posix_spawnp returns it instead of setting
  // errno.
  return Error(std::string(what) + ": " + std::strerror(error_number));
}

// Owns the posix_spawn attribute objects for one start.
class SpawnSetup {
 public:
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions_);
    posix_spawnattr_init(&attr_);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions_);
    posix_spawnattr_destroy(&attr_);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  posix_spawn_file_actions_t* actions() { return &actions_; }
  posix_spawnattr_t* attr() { return &attr_; }

 private:
  posix_spawn_file_actions_t actions_;
  posix_spawnattr_t attr_;
};

// Move-only owner of one descriptor; -1 means none, and Reset or destruction closes an owned one
// once.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() { Reset(); }
  Fd(Fd&& other) noexcept : fd_(other.Release()) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      Reset();
      fd_ = other.Release();
    }
    return *this;
  }
  int Get() const { return fd_; }
  int Release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void Reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

// The pointers point into `strings`, which must outlive their use; the trailing nullptr ends the
// array as exec-style calls require, and the const_cast only fits their char* parameter type.
std::vector<char*> CStrings(const std::vector<std::string>& strings) {
  std::vector<char*> pointers;
  pointers.reserve(strings.size() + 1);
  for (const auto& s : strings) pointers.push_back(const_cast<char*>(s.c_str()));
  pointers.push_back(nullptr);
  return pointers;
}

// Starts the child. With `stdout_pipe`, the child's standard output is the write end of a new
// pipe whose read end is returned through it.
// The child sees each argument only up to its first NUL byte: running a cut command line
// (a `sh -c` line ending early) would report success for something else than was asked.
Status CheckNoNul(const Command& command) {
  const auto nul = [](const std::string& s) { return s.find('\0') != std::string::npos; };
  for (size_t i = 0; i < command.argv.size(); ++i) {
    // The index is the argv position: for {"sh", "-c", cut} a NUL in the script gives "argument
    // 2".
    if (nul(command.argv[i])) return Fail("exec: argument " + std::to_string(i) + " contains a NUL byte");
  }
  if (command.env) {
    for (const std::string& entry : *command.env) {
      if (nul(entry)) return Fail("exec: environment entry contains a NUL byte");
    }
  }
  if (command.dir && nul(*command.dir)) return Fail("exec: directory contains a NUL byte");
  return {};
}

// A memory file holding `text`, read from its start.
Result<Fd> InputFile(const std::string& text) {
  Fd file(::memfd_create("exec-input", MFD_CLOEXEC));
  if (file.Get() < 0) return std::unexpected(SystemError("exec: input", errno));
  for (size_t written = 0; written < text.size();) {
    const ssize_t n = ::write(file.Get(), text.data() + written, text.size() - written);
    // An interrupted write is retried with the same remaining length.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(SystemError("exec: input", errno));
    written += static_cast<size_t>(n);
  }
  // Writing left the offset at the end; the descriptor duplicated onto the child's standard input
  // shares this offset, so without the rewind the child would read end of file at once.
  if (::lseek(file.Get(), 0, SEEK_SET) != 0) return std::unexpected(SystemError("exec: input", errno));
  return file;
}

Result<pid_t> Spawn(const Command& command, Fd* stdout_pipe) {
  if (command.argv.empty() || command.argv.front().empty()) return Fail("exec: no command");
  QUORVEL_RETURN_IF_ERROR(CheckNoNul(command));
  const std::string& program = command.argv.front();

  SpawnSetup setup;
  Fd write_end;
  if (stdout_pipe != nullptr) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(SystemError("exec: pipe", errno));
    *stdout_pipe = Fd(fds[0]);
    // Both ends are close-on-exec; only the copy dup2 places on descriptor 1 in the child lacks
    // the flag, so the child holds the write end just once.
    write_end = Fd(fds[1]);
  }

  Fd input;
  if (command.input) {
    auto file = InputFile(*command.input);
    if (!file) return std::unexpected(file.error());
    input = std::move(*file);
    posix_spawn_file_actions_adddup2(setup.actions(), input.Get(), STDIN_FILENO);
  } else {
    posix_spawn_file_actions_addopen(setup.actions(), STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  }
  if (stdout_pipe != nullptr) {
    posix_spawn_file_actions_adddup2(setup.actions(), write_end.Get(), STDOUT_FILENO);
  } else {
    posix_spawn_file_actions_addopen(setup.actions(), STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  }
  posix_spawn_file_actions_addopen(setup.actions(), STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  if (command.dir) posix_spawn_file_actions_addchdir_np(setup.actions(), command.dir->c_str());

  // Children start with no blocked signals and default dispositions for the signals this process
  // may ignore or handle (a library ignoring SIGPIPE must not make every child ignore it).
  sigset_t empty;
  sigemptyset(&empty);
  posix_spawnattr_setsigmask(setup.attr(), &empty);
  sigset_t defaults;
  sigemptyset(&defaults);
  for (int sig : {SIGPIPE, SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGCHLD, SIGUSR1, SIGUSR2, SIGALRM}) {
    sigaddset(&defaults, sig);
  }
  posix_spawnattr_setsigdefault(setup.attr(), &defaults);
  // Without these flags the mask and default set given above are not applied.
  posix_spawnattr_setflags(setup.attr(), POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::vector<char*> argv = CStrings(command.argv);
  std::vector<char*> envp;
  if (command.env) envp = CStrings(*command.env);

  pid_t pid = -1;
  int rc = ::posix_spawnp(&pid, program.c_str(), setup.actions(), setup.attr(), argv.data(),
                          command.env ? envp.data() : environ);
  // rc is the error number itself, e.g. ENOENT for a program not found on PATH, giving "exec:
  // \"name\": No such file or directory".
  if (rc != 0) return std::unexpected(SystemError("exec: \"" + program + "\"", rc));
  // write_end is closed as Spawn returns, leaving the child side as the only writer, so the reader
  // sees end of file once the child and anything it started close their output.
  return pid;
}

ExitStatus WaitFor(pid_t pid) {
  int raw = 0;
  pid_t got;
  do {
    got = ::waitpid(pid, &raw, 0);
  } while (got < 0 && errno == EINTR);
  ExitStatus status;
  // The default ExitStatus, code -1 and signal 0, is not Success and describes itself as "exit
  // status -1".
  if (got < 0) return status;  // already reaped elsewhere (SIGCHLD ignored): unknown outcome
  if (WIFEXITED(raw)) {
    status.code = WEXITSTATUS(raw);
  } else if (WIFSIGNALED(raw)) {
    status.signal = WTERMSIG(raw);
  }
  return status;
}

std::string ReadAll(int fd) {
  std::string text;
  char buffer[4096];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
      text.append(buffer, static_cast<size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      break;
    }
  }
  return text;
}

}  // namespace

std::string ExitStatus::Describe() const {
  if (signal != 0) {
    // For SIGKILL the description "Killed" is lowercased to "signal: killed"; without a
    // description the number is used instead.
    const char* name = ::sigdescr_np(signal);
    std::string text = name != nullptr ? name : "signal " + std::to_string(signal);
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return "signal: " + text;
  }
  return "exit status " + std::to_string(code);
}

Result<Completed> Execute(const Command& command, bool capture_stdout) {
  Fd read_end;
  auto pid = Spawn(command, capture_stdout ? &read_end : nullptr);
  if (!pid) return std::unexpected(pid.error());
  Completed completed;
  if (capture_stdout) {
    // Reading to end of file before waiting matters: a child filling the pipe blocks until someone
    // reads, so waiting first could hang both sides.
    completed.stdout_text = ReadAll(read_end.Get());
    read_end.Reset();
  }
  completed.status = WaitFor(*pid);
  return completed;
}

Status Run(const Command& command) {
  auto completed = Execute(command);
  if (!completed) return std::unexpected(completed.error());
  if (!completed->status.Success()) return Fail(completed->status.Describe());
  return {};
}

Result<std::string> Output(const Command& command) {
  auto completed = Execute(command, true);
  if (!completed) return std::unexpected(completed.error());
  if (!completed->status.Success()) return Fail(completed->status.Describe());
  return std::move(completed->stdout_text);
}

Result<Started> Start(const Command& command) {
  auto pid = Spawn(command, nullptr);
  if (!pid) return std::unexpected(pid.error());

  // Reaper: one short-lived thread per started child, blocked in waitpid until the child ends.
  auto promise = std::make_shared<std::promise<ExitStatus>>();
  Started started{*pid, promise->get_future().share()};
  try {
    // The promise is shared with the thread, so it outlives this frame and the future stays valid
    // after the Started handle is dropped.
    std::thread([child = *pid, promise] { promise->set_value(WaitFor(child)); }).detach();
  } catch (const std::system_error&) {
    // No thread to spare. Blocking the caller until, say, a terminal window closes would be worse
    // than the one zombie this leaves; the outcome is reported as unknown.
    promise->set_value(ExitStatus{});
  }
  return started;
}

AppInfo AppExists(std::string_view appName) {
  // Any start failure or non-zero exit of `which` gives the default: not installed, empty Path.
  auto output = Output(Command{.argv = {"which", std::string(appName)}});
  if (!output) return {};
  const std::string& text = *output;
  const char* blanks = " \t\r\n\v\f";
  size_t first = text.find_first_not_of(blanks);
  // Output that is only white space still counts as installed, with an empty Path.
  if (first == std::string::npos) return {.Installed = true, .Path = ""};
  size_t last = text.find_last_not_of(blanks);
  return {.Installed = true, .Path = text.substr(first, last - first + 1)};
}

}  // namespace quorvel::exec
