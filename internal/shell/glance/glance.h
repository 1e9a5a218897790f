#pragma once

// Status at a glance: the tray icon's tooltip and the desktop notifications, both drawn from the
// state the menu shows. The tray calls Update after each refresh pass and after each change it
// makes; Update reads only held state, never the service, and returns at once.

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "internal/gui/gui_client.h"
#include "internal/logs/logger.h"
#include "internal/shell/glance/alerts.h"
#include "internal/shell/glance/window_opener.h"
#include "internal/viewmodel/app_state.h"
#include "internal/viewmodel/device_state.h"
#include "lib/notifications/client.h"
#include "lib/notifications/condition_notifier.h"

namespace quorvel::shell::glance {

// Where the tooltip goes (the tray platform, which sends only what changed).
using SetTooltip = std::function<void(std::string_view title, std::string_view text)>;

struct GlanceOptions {
  std::string appName = "Quorvel";
  // The icon installed with the program.
  std::string appIcon = "quorvel-tray";
  // The notification server's bus; empty: the session bus.
  std::string busAddress;
  // Tests set the time; unset: the system clock.
  std::function<std::chrono::system_clock::time_point()> now;
};

class Glance {
 public:
  // Every reference must outlive the glance.
  Glance(SetTooltip setTooltip, const viewmodel::AppState& appState, const viewmodel::DeviceState& deviceState,
         std::shared_ptr<gui::GUIClient> gui, logs::Logger& logger, GlanceOptions options = {});
  ~Glance();
  Glance(const Glance&) = delete;
  Glance& operator=(const Glance&) = delete;

  void Update();
  // See Alerts.
  void StopRequested();
  void RenewalFailed();
  // A notification of someone else's (a failed launch), shown through the glance's client.
  void Notify(const notifications::Notification& notification) { client_.Notify(notification); }
  // At exit, on the platform's loop: closes our notifications, waiting a short bound.
  void CloseNotifications();

 private:
  SetTooltip set_tooltip_;
  const viewmodel::AppState& app_state_;
  const viewmodel::DeviceState& device_state_;
  GlanceOptions options_;
  WindowOpener windows_;
  notifications::Client client_;
  notifications::ConditionNotifier notifier_;
  Alerts alerts_;
  // One update at a time, so that states are observed in the order they were read.
  std::mutex update_mu_;
};

}  // namespace quorvel::shell::glance
