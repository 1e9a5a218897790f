/*
 * Picks the single-instance lock file and takes it. The environment is read once into a
 * LockEnvironment; InstanceLockPath names the file in the runtime directory or ~/.quorvel, adding
 * a fingerprint of the normalized session bus address so each bus has its own file. TryAcquire
 * opens it without following links, checks it is a regular file of the given user and holds a
 * non-blocking exclusive flock for the InstanceLock's lifetime.
 */
#include "tray/single_instance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "tray/bus_address.h"

namespace quorvel {

namespace {

std::optional<std::string> Variable(const char* name) {
  const char* value = std::getenv(name);
  // An empty variable counts as unset.
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}

std::string SystemError(const std::string& what, const std::string& path, int error_number) {
  return what + " " + path + ": " + std::strerror(error_number);
}

// Relative paths, missing paths, non-directories and directories of another owner all give false.
bool DirectoryOf(const std::string& path, uid_t uid) {
  struct stat status {};
  return !path.empty() && path.front() == '/' && ::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode) &&
         status.st_uid == uid;
}

// Stable across runs and builds (std::hash is not promised to be): FNV-1a.
std::string Fingerprint(const std::string& text) {
  // The 64-bit FNV-1a offset basis; the multiplier below is its prime.
  std::uint64_t hash = 14695981039346656037ULL;
  for (unsigned char c : text) {
    hash ^= c;
    hash *= 1099511628211ULL;
  }
  std::array<char, 17> hex{};
  // Sixteen lowercase hex digits plus the terminator fill the 17 bytes.
  std::snprintf(hex.data(), hex.size(), "%016llx", static_cast<unsigned long long>(hash));
  return hex.data();
}

// The bus this session's programs reach, one spelling per bus; unset means the runtime directory's
// own bus.
std::string SessionBus(const LockEnvironment& env) {
  // With neither a bus address nor a runtime directory set, the default is spelled unix:path=/bus.
  return NormalizedBusAddress(env.busAddress.value_or("unix:path=" + env.runtimeDir.value_or("") + "/bus"));
}

// Host names become part of a file name: keep them to safe characters.
std::string FileSafe(const std::string& text) {
  std::string safe;
  // E.g. "desk one" becomes "desk_one"; an empty name becomes "host".
  for (char c : text) safe += (std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.') ? c : '_';
  return safe.empty() ? std::string("host") : safe;
}

}  // namespace

LockEnvironment ProcessLockEnvironment() {
  LockEnvironment env;
  env.runtimeDir = Variable("XDG_RUNTIME_DIR");
  env.home = Variable("HOME");
  env.busAddress = Variable("DBUS_SESSION_BUS_ADDRESS");
  std::array<char, 256> host{};
  // One byte is held back so that a truncated name still ends in a zero.
  if (::gethostname(host.data(), host.size() - 1) == 0) env.hostName = host.data();
  env.uid = ::geteuid();
  return env;
}

Result<std::string> InstanceLockPath(const LockEnvironment& env) {
  const std::string session = Fingerprint(SessionBus(env));
  if (env.runtimeDir && DirectoryOf(*env.runtimeDir, env.uid)) {
    return *env.runtimeDir + "/quorvel-tray-" + session + ".lock";
  }
  if (!env.home || env.home->empty() || env.home->front() != '/') {
    return Fail("no place for the single-instance lock: neither XDG_RUNTIME_DIR nor HOME is usable");
  }
  const std::string dir = *env.home + "/.quorvel";
  // EEXIST is accepted here; DirectoryOf then rejects a plain file or another user's directory of
  // that name.
  if (::mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) return Fail(SystemError("mkdir", dir, errno));
  if (!DirectoryOf(dir, env.uid))
    return Fail("no place for the single-instance lock: " + dir + " is not our directory");
  return dir + "/quorvel-tray-" + FileSafe(env.hostName) + "-" + session + ".lock";
}

InstanceLock::InstanceLock(InstanceLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

InstanceLock& InstanceLock::operator=(InstanceLock&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

InstanceLock::~InstanceLock() {
  if (fd_ >= 0) ::close(fd_);
}

Result<std::optional<InstanceLock>> InstanceLock::TryAcquire(const std::string& path, uid_t uid) {
  // Close-on-exec: a program the tray starts must not keep the lock after the tray ends.
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return Fail(SystemError("open", path, errno));
  // Wrapping the descriptor at once lets the destructor close it on every failure return below.
  InstanceLock lock(fd);
  struct stat status {};
  if (::fstat(fd, &status) != 0) return Fail(SystemError("stat", path, errno));
  if (!S_ISREG(status.st_mode) || status.st_uid != uid) {
    return Fail("single-instance lock " + path + " is not a file of this user");
  }
  // EINTR retries; EWOULDBLOCK means another open file description holds the lock, which is
  // reported as an empty optional rather than an error.
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) return std::optional<InstanceLock>();
    if (errno != EINTR) return Fail(SystemError("flock", path, errno));
  }
  return std::optional<InstanceLock>(std::move(lock));
}

}  // namespace quorvel
