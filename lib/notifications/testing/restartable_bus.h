#pragma once

// A private dbus-daemon at a fixed socket path, for tests of what happens when the session bus
// goes away and comes back: Kill ends the daemon at once, Start brings up a new one at the same
// address. The address carries no guid, so clients accept the new daemon.

#include <sys/types.h>

#include <memory>
#include <string>

#include "lib/errors/error.h"

namespace quorvel::notifications::testing {

class RestartableBus {
 public:
  static Result<std::unique_ptr<RestartableBus>> Create();
  ~RestartableBus();  // stops the daemon and removes its directory
  RestartableBus(const RestartableBus&) = delete;
  RestartableBus& operator=(const RestartableBus&) = delete;

  // Starts a daemon unless one runs; returns once it accepts connections.
  Status Start();
  // SIGKILL, as a crash would; waits until it is gone.
  void Kill();
  const std::string& Address() const { return address_; }

 private:
  RestartableBus() = default;
  std::string directory_;
  std::string socket_;
  std::string address_;
  std::string config_;
  pid_t pid_ = -1;
};

}  // namespace quorvel::notifications::testing
