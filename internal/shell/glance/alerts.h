#pragma once

// Desktop notifications for what the user must not miss: the VPN going down unasked, the
// background service stopping and coming back, access entering its last week or day or running
// out, and the outcome of a renewal. Each condition notifies once until it clears and replaces its
// own earlier notification; the refresh can observe the same state every few seconds without
// repeating anything. Safe from any thread.

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "internal/shell/glance/menu_state.h"
#include "lib/notifications/condition_notifier.h"

namespace quorvel::shell::glance {

// Asks the GUI process to open one of its windows ("login"); must return at once.
using OpenWindow = std::function<void(const std::string& url)>;

class Alerts {
 public:
  // `notifier` must outlive the alerts.
  Alerts(notifications::ConditionNotifier& notifier, OpenWindow openWindow);

  // The menu's state after a refresh or a change. States must come in the order they were read.
  void Observe(const MenuState& state);
  // The user asked the VPN to stop; the disconnection that follows is no drop. Call before the
  // menu changes.
  void StopRequested();
  // A renewal of access was refused or failed. (A successful one shows as a later expiry.)
  void RenewalFailed();
  // At exit: our notifications leave the screen (their actions would reach nobody) and no new
  // one is shown. Waits up to `bound` for the server.
  void CloseAll(std::chrono::milliseconds bound);

 private:
  void observeService(const MenuState& state, bool wasConnected);
  void observeConnection(const MenuState& state, bool wasConnected);
  void observeAccess(const MenuState& state);

  notifications::ConditionNotifier& notifier_;
  OpenWindow open_window_;

  std::mutex mu_;
  std::optional<MenuState> last_;
  bool stop_requested_ = false;
  AccessLeft access_level_ = AccessLeft::kUnknown;  // the level the access notification was made for
  // The last expiry read, and for which organization: a later one for the same organization is a
  // renewal; another organization's is not.
  std::optional<std::chrono::system_clock::time_point> last_expiry_;
  std::string last_expiry_org_;
};

}  // namespace quorvel::shell::glance
