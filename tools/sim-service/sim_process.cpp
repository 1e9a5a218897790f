/*
 * Starts a server binary as a child process and points it at a socket inside a new temporary
 * directory. It then polls until that socket accepts connections. The owner it returns terminates
 * the child and deletes the directory when destroyed.
 */
#include "tools/sim-service/sim_process.h"

#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "lib/testsupport/unix_socket.h"

extern char** environ;

namespace quorvel::simservice {

Result<std::unique_ptr<SimProcess>> SimProcess::Start(const std::string& binary, const std::vector<std::string>& args) {
  // mkdtemp rewrites the trailing XXXXXX in place, so after the call the string holds the created
  // directory's name.
  std::string pattern = (std::filesystem::temp_directory_path() / "qsim-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr)
    return Fail(std::string("cannot make a temporary directory: ") + std::strerror(errno));
  const std::filesystem::path dir = pattern;
  const std::string socket_path = (dir / "quorvel.sock").string();

  std::vector<std::string> argv_text = {binary, "--socket", socket_path};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& arg : argv_text) argv.push_back(arg.data());
  argv.push_back(nullptr);

  pid_t pid = 0;
  // posix_spawn does not search PATH, so binary must be a usable path; the child inherits this
  // process's environment.
  if (const int rc = ::posix_spawn(&pid, binary.c_str(), nullptr, nullptr, argv.data(), environ); rc != 0) {
    std::filesystem::remove_all(dir);
    return Fail("cannot start " + binary + ": " + std::strerror(rc));
  }
  std::unique_ptr<SimProcess> process(new SimProcess(pid, dir, socket_path));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!test::AcceptsConnections(socket_path)) {
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) == pid) {
      // The child is already reaped, so clearing pid_ stops the destructor from signalling or
      // waiting on it; the directory is still removed.
      process->pid_ = 0;
      return Fail(binary + " exited before serving");
    }
    // Returning here destroys process, whose destructor sends SIGTERM, waits for the child and
    // removes the directory.
    if (std::chrono::steady_clock::now() > deadline) return Fail(binary + " did not start serving");
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return process;
}

SimProcess::~SimProcess() {
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  std::error_code ignored;
  std::filesystem::remove_all(dir_, ignored);
}

}  // namespace quorvel::simservice
