#pragma once

// The connection's commands as the sub-menus ask for them: an organization switch or log-out stops
// the VPN first and, for a switch, connects afterwards. They run on the tray's command lane, in
// turn with the user's clicks and the refresh; nothing clicks an entry to issue them.

#include <memory>
#include <mutex>
#include <shared_mutex>
#include <stop_token>

namespace quorvel::shell::submenus {

class VpnCommands {
 public:
  virtual ~VpnCommands() = default;

  // Stops the VPN if it is on and returns once that is done; false only when the stop was still
  // running after the tray's bound (a tray that is going returns true: there is nothing to wait for).
  virtual bool StopIfConnected(std::stop_token stop) = 0;
  // Connects (or asks for sign-in) as a click on the VPN entry does, unless the VPN is on by the
  // time it runs; waits for its turn, and returns once it has started.
  virtual void Connect(std::stop_token stop) = 0;
};

// Made before the tray that serves it (the sub-menus that ask are built first): forwards to the
// tray once bound, and does nothing before or after.
class VpnCommandsLink final : public VpnCommands {
 public:
  void Bind(VpnCommands* target) {
    std::unique_lock lock(mu_);
    target_ = target;
  }
  bool StopIfConnected(std::stop_token stop) override {
    std::shared_lock lock(mu_);
    return target_ != nullptr && target_->StopIfConnected(std::move(stop));
  }
  void Connect(std::stop_token stop) override {
    std::shared_lock lock(mu_);
    if (target_ != nullptr) target_->Connect(std::move(stop));
  }

 private:
  // Shared through a call, so that unbinding waits for the calls under way.
  std::shared_mutex mu_;
  VpnCommands* target_ = nullptr;
};

}  // namespace quorvel::shell::submenus
