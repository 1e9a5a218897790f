#pragma once

// A private dbus-daemon in a temporary directory of its own, for tests and measurements.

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

  const std::string& Address() const { return address_; }

 private:
  PrivateBus() = default;
  std::string directory_;
  std::string address_;
  pid_t pid_ = -1;
};

}  // namespace quorvel::systray::host
