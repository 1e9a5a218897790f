/*
 * Runs a private dbus-daemon as a child process from a fresh temporary directory. Create writes a
 * configuration that points the daemon at a socket in that directory and starts it. Start spawns
 * the daemon and blocks until it prints its address, and Kill ends it with SIGKILL and reaps it.
 * pid_ is -1 whenever no daemon runs, which lets Start and Kill be called repeatedly.
 */
#include "lib/notifications/testing/restartable_bus.h"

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

extern char** environ;

namespace quorvel::notifications::testing {
namespace {

// The policy allows any send, eavesdropping and owning any name, so test peers can claim the
// notification service.
constexpr const char* kConfig = R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path=@SOCKET@</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";

// The daemon prints its address once it listens.
bool WaitForAddressLine(int fd) {
  std::string line;
  char c = 0;
  pollfd ready{fd, POLLIN, 0};
  // Reads one byte at a time until a newline arrives. Each poll waits at most 20 seconds, and a
  // timeout, end of file or read error gives false.
  while (line.empty() || line.back() != '\n') {
    if (::poll(&ready, 1, 20000) <= 0 || ::read(fd, &c, 1) != 1) return false;
    line += c;
  }
  return true;
}

}  // namespace

Result<std::unique_ptr<RestartableBus>> RestartableBus::Create() {
  auto bus = std::unique_ptr<RestartableBus>(new RestartableBus());
  const char* tmp = std::getenv("TMPDIR");
  // An unset or empty TMPDIR falls back to /tmp, and mkdtemp fills in the six X's in place.
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/restartable-bus-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) return Fail(std::string("mkdtemp: ") + std::strerror(errno));
  bus->directory_ = pattern;
  bus->socket_ = bus->directory_ + "/bus";
  bus->address_ = "unix:path=" + bus->socket_;
  bus->config_ = bus->directory_ + "/bus.conf";
  std::string config = kConfig;
  // 8 is the length of "@SOCKET@".
  config.replace(config.find("@SOCKET@"), 8, bus->socket_);
  std::ofstream out(bus->config_);
  out << config;
  if (!out.flush()) return Fail("failed to write the bus configuration");
  if (auto started = bus->Start(); !started) return std::unexpected(started.error());
  return bus;
}

RestartableBus::~RestartableBus() {
  Kill();
  if (!directory_.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(directory_, ignored);
  }
}

Status RestartableBus::Start() {
  if (pid_ > 0) return {};
  ::unlink(socket_.c_str());  // what a killed daemon left
  int fds[2];
  // The child's stdout is a dup2 copy of the write end, and that copy does not carry
  // close-on-exec, so only stdout reaches the daemon.
  if (::pipe2(fds, O_CLOEXEC) != 0) return Fail(std::string("pipe: ") + std::strerror(errno));
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  const std::string configArg = "--config-file=" + config_;
  std::vector<char*> argv = {const_cast<char*>("dbus-daemon"), const_cast<char*>(configArg.c_str()),
                             const_cast<char*>("--nofork"), const_cast<char*>("--print-address"), nullptr};
  const int spawned = ::posix_spawnp(&pid_, "dbus-daemon", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  if (spawned != 0) {
    ::close(fds[0]);
    pid_ = -1;
    return Fail(std::string("failed to start dbus-daemon: ") + std::strerror(spawned));
  }
  // The parent's write end was closed above, so if the daemon exits without printing, the read
  // sees end of file and this returns false without waiting out the poll.
  const bool listening = WaitForAddressLine(fds[0]);
  ::close(fds[0]);
  if (!listening) return Fail("dbus-daemon printed no address");
  return {};
}

void RestartableBus::Kill() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  // Waiting reaps the child, so the process is gone and leaves no zombie before pid_ is cleared.
  int status = 0;
  ::waitpid(pid_, &status, 0);
  pid_ = -1;
}

}  // namespace quorvel::notifications::testing
