/*
 * Runs a dbus-daemon of its own: Start makes a fresh temporary directory, writes a configuration
 * with a socket path inside it, and then calls Launch. Launch spawns the daemon and reads its
 * address from the daemon's stdout. Kill and Restart end the daemon and launch it again with the
 * same configuration, so the socket path stays the same. The destructor ends the daemon and
 * deletes the directory.
 */
#include "lib/systray/host/private_bus.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

// posix_spawnp is given the current environment through this.
extern char** environ;

namespace quorvel::systray::host {
namespace {

// A fixed socket path (not a directory the daemon picks a name in), so that a restarted daemon
// answers on the same address.
constexpr const char* kConfig = R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path=@DIR@/bus</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";

// Reads the address line the daemon prints; empty when none comes.
std::string ReadAddressLine(int fd) {
  // Reads one byte at a time until a newline. Each byte waits at most 20 s, and a timeout, a read
  // error or end of file stop the loop with whatever arrived. Trailing CR and LF are stripped.
  std::string line;
  char c = 0;
  pollfd watched{fd, POLLIN, 0};
  while (line.empty() || line.back() != '\n') {
    if (poll(&watched, 1, 20000) <= 0 || read(fd, &c, 1) != 1) break;
    line += c;
  }
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  return line;
}

}  // namespace

Result<std::unique_ptr<PrivateBus>> PrivateBus::Start() {
  auto bus = std::unique_ptr<PrivateBus>(new PrivateBus());
  const char* tmp = std::getenv("TMPDIR");
  // Uses TMPDIR when it is set and non-empty, else /tmp. mkdtemp rewrites the XXXXXX in place, so
  // the buffer must be writable and NUL-terminated.
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/systray-bus-XXXXXX";
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (mkdtemp(buffer.data()) == nullptr)
    return Fail(std::string("failed to make a bus directory: ") + std::strerror(errno));
  bus->directory_ = buffer.data();
  bus->config_path_ = bus->directory_ + "/bus.conf";
  {
    std::string config = kConfig;
    // Replaces the first "@DIR@", whose length is 5, with the new directory.
    config.replace(config.find("@DIR@"), 5, bus->directory_);
    std::ofstream out(bus->config_path_);
    out << config;
    // The stream's state after writing catches a failed open or write. The block closes the file
    // before the daemon reads it.
    if (!out) return Fail("failed to write the bus configuration");
  }
  // On failure the unique_ptr destroys the bus, and its destructor deletes the directory.
  if (auto launched = bus->Launch(); !launched) return std::unexpected(launched.error());
  return bus;
}

Status PrivateBus::Launch() {
  int pipeFds[2];
  // O_CLOEXEC keeps both pipe ends out of the child; only the dup2 copy on its stdout survives
  // exec.
  if (pipe2(pipeFds, O_CLOEXEC) != 0) return Fail(std::string("pipe: ") + std::strerror(errno));
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
  // It complains about fd limits it may not raise; nothing a test needs to see.
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  const std::string configArg = "--config-file=" + config_path_;
  std::vector<char*> argv = {const_cast<char*>("dbus-daemon"), const_cast<char*>(configArg.c_str()),
                             const_cast<char*>("--nofork"), const_cast<char*>("--print-address"), nullptr};
  // Searches PATH. It returns the error number instead of setting errno, hence strerror(spawned)
  // below.
  const int spawned = posix_spawnp(&pid_, "dbus-daemon", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent closes its write end so that the read sees end of file if the daemon exits without
  // printing.
  close(pipeFds[1]);
  if (spawned != 0) {
    close(pipeFds[0]);
    pid_ = -1;
    return Fail(std::string("failed to start dbus-daemon: ") + std::strerror(spawned));
  }
  std::string line = ReadAddressLine(pipeFds[0]);
  close(pipeFds[0]);
  if (line.empty()) return Fail("dbus-daemon printed no address");
  // Without the daemon's guid: clients check it, and a restarted daemon has another.
  address_ = line.substr(0, line.find(",guid="));
  return {};
}

void PrivateBus::Kill() {
  // Reaps the process so none is left behind. Setting pid_ to -1 makes repeat calls and the
  // destructor skip it.
  if (pid_ <= 0) return;
  kill(pid_, SIGKILL);
  int status = 0;
  waitpid(pid_, &status, 0);
  pid_ = -1;
}

// Launch reuses config_path_, so the new daemon listens on the same socket path, and address_ is
// read again.
Status PrivateBus::Restart() {
  Kill();
  return Launch();
}

// SIGTERM here, unlike Kill. remove_all takes an error_code so that a failure does not throw from
// the destructor.
PrivateBus::~PrivateBus() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
  }
  if (!directory_.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(directory_, ignored);
  }
}

}  // namespace quorvel::systray::host
