#pragma once

// One tray per user session. The lock is an flock on a file in the user's runtime directory rather
// than a well-known bus name: at login the session bus may not be up yet (the tray waits for it),
// a bus restart would drop a name while the first tray still runs, and the kernel releases an
// flock however the process ends, kill -9 included. A session is told apart by its bus address,
// so a tray on another bus (a demo, a test, another seat) is not refused. The address is compared
// as normalized (no guid, keys in order, values unescaped): the bus's own id would be exact, but it
// needs a connection, and the lock is taken before the bus may be up.

#include <sys/types.h>

#include <optional>
#include <string>

#include "lib/errors/error.h"

namespace quorvel {

struct LockEnvironment {
  std::optional<std::string> runtimeDir;  // XDG_RUNTIME_DIR
  std::optional<std::string> home;        // HOME
  std::optional<std::string> busAddress;  // DBUS_SESSION_BUS_ADDRESS
  std::string hostName;
  uid_t uid = 0;
};

LockEnvironment ProcessLockEnvironment();

// The lock file: in XDG_RUNTIME_DIR when that is an absolute directory of this user; otherwise in
// ~/.quorvel, named for the host as well (a home shared by several machines must not stop the tray
// on another one). An error when neither is usable. ~/.quorvel is created when missing.
Result<std::string> InstanceLockPath(const LockEnvironment& env);

// Holds the lock until destroyed or the process ends.
class InstanceLock {
 public:
  InstanceLock(InstanceLock&& other) noexcept;
  InstanceLock& operator=(InstanceLock&& other) noexcept;
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;
  ~InstanceLock();

  // nullopt when another process holds the lock; an error when the file cannot be used (opened
  // without following links, and only if it belongs to this user).
  static Result<std::optional<InstanceLock>> TryAcquire(const std::string& path, uid_t uid);

 private:
  explicit InstanceLock(int fd) : fd_(fd) {}
  int fd_ = -1;
};

}  // namespace quorvel
