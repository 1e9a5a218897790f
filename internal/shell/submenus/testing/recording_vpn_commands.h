#pragma once

// VpnCommands with a connected flag of their own: a command that changes it says what it did
// ("connect", "stop"; one that finds nothing to do says nothing), after running the test's own work
// for it (a slow service, say).

#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include "internal/shell/submenus/vpn_commands.h"

namespace quorvel::shell::submenus::testing {

class RecordingVpnCommands final : public VpnCommands {
 public:
  using Record = std::function<void(std::string_view line)>;
  // Runs on the command's thread with whether the command starts (true) or stops the VPN.
  using Work = std::function<void(bool start)>;

  explicit RecordingVpnCommands(Record record, Work work = {}) : record_(std::move(record)), work_(std::move(work)) {}

  void SetConnected(bool connected) {
    std::lock_guard lock(mu_);
    connected_ = connected;
  }
  bool Connected() const {
    std::lock_guard lock(mu_);
    return connected_;
  }

  bool StopIfConnected(std::stop_token) override {
    if (Connected()) change(false);
    return true;
  }
  void Connect(std::stop_token) override {
    if (!Connected()) change(true);
  }

 private:
  void change(bool start) {
    if (work_) work_(start);
    SetConnected(start);
    record_(start ? "connect" : "stop");
  }

  mutable std::mutex mu_;
  bool connected_ = false;
  Record record_;
  Work work_;
};

}  // namespace quorvel::shell::submenus::testing
