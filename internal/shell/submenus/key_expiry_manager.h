#pragma once

// How long the device's access remains, and its renewal: a reminder pair at the top of the menu
// in the last week, and an expiry line with "Renew your access" under the signed-in user's e-mail.

#include <functional>
#include <memory>
#include <optional>
#include <mutex>
#include <string>
#include <string_view>

#include "internal/gui/gui_client.h"
#include "internal/logs/logger.h"
#include "internal/service/quorvel_service.h"
#include "internal/shell/submenus/rows.h"
#include "internal/shell/submenus/sub_menu.h"
#include "internal/viewmodel/app_state.h"
#include "lib/errors/error.h"
#include "lib/systray/clicks.h"
#include "lib/systray/tray.h"

namespace quorvel::shell {

// Signs in to `org` in the browser and returns the new token; with registerDevice the device is
// registered with it as well.
using LoginFunction = std::function<Result<std::string>(const std::string& org, bool registerDevice)>;

struct KeyExpiryManagerOptions {
  // Where failures of a renewal are reported; by default the process's error reporting.
  std::function<void(std::string_view message)> reportMessage;
};

class KeyExpiryManager {
 public:
  using Options = KeyExpiryManagerOptions;

  // Every reference must outlive the manager.
  KeyExpiryManager(logs::Logger& logger, service::QuorvelService& quorvelService, gui::GUIClient& guiClient,
                   viewmodel::AppState& appState, LoginFunction login, Options options = {});
  // Detaches the reminder's clicks and waits for a renewal still running from it (the account
  // entries' renewals run on the menu's lanes, which end before the manager).
  ~KeyExpiryManager();
  KeyExpiryManager(const KeyExpiryManager&) = delete;
  KeyExpiryManager& operator=(const KeyExpiryManager&) = delete;

  // The reminder pair and the account entries as the state reads now; unset while no profile is
  // available.
  std::optional<submenus::KeyExpiryRender> Render();
  // Serves the reminder's action (once): a click renews as "Renew your access" does.
  void ServeReminder(systray::MenuItem& reminderAction);

 private:
  void handleReAuthClick();
  void showLoadingIndicator(const std::string& message);
  void hideLoadingIndicator();
  void showMessageDialog(const std::string& displayText);

  logs::Logger& logger_;
  service::QuorvelService& quorvel_service_;
  gui::GUIClient& gui_client_;
  viewmodel::AppState& app_state_;
  LoginFunction login_;
  Options options_;

  std::mutex mu_;  // guards what follows
  std::shared_ptr<systray::Lane> reminder_lane_;
  systray::ClickSubscription reminder_clicks_;
};

}  // namespace quorvel::shell
