#pragma once

// A private dbus-daemon in a temporary directory of its own, for tests and measurements. It can be
// killed and started again on the same address, as a session bus restart does to a desktop.

#include <sys/types.h>

#include <memory>
#include <string>

#include "lib/errors/error.h"

namespace quorvel::systray::host {

class PrivateBus {
 public:
  static Result<std::unique_ptr<PrivateBus>> Start();
  ~PrivateBus();  // stops the daemon and removes its directory
  PrivateBus(const PrivateBus&) = delete;
  PrivateBus& operator=(const PrivateBus&) = delete;

  // The same for every run of the daemon.
  const std::string& Address() const { return address_; }

  // Ends the daemon at once (SIGKILL): every connection to it breaks.
  void Kill();
  // A new daemon on the same address (after Kill, or killing the running one first).
  Status Restart();

 private:
  PrivateBus() = default;
  Status Launch();

  std::string directory_;
  std::string config_path_;
  std::string address_;
  pid_t pid_ = -1;
};

}  // namespace quorvel::systray::host
