#pragma once

// How long the device's access remains, and its renewal: a reminder pair at the top of the menu
// in the last week, and an expiry line with "Renew your access" under the signed-in user's e-mail.

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "internal/gui/gui_client.h"
#include "internal/logs/logger.h"
#include "internal/service/quorvel_service.h"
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
  // Renders go out to the desktop as one update while a hold lives; unset: no hold.
  submenus::HoldUpdates holdUpdates;
  // Where failures of a renewal are reported; by default the process's error reporting.
  std::function<void(std::string_view message)> reportMessage;
};

class KeyExpiryManager {
 public:
  using Options = KeyExpiryManagerOptions;

  // Every reference must outlive the manager.
  KeyExpiryManager(logs::Logger& logger, service::QuorvelService& quorvelService, gui::GUIClient& guiClient,
                   viewmodel::AppState& appState, LoginFunction login, Options options = {});
  // Detaches the renewal clicks and waits for a renewal still running.
  ~KeyExpiryManager();
  KeyExpiryManager(const KeyExpiryManager&) = delete;
  KeyExpiryManager& operator=(const KeyExpiryManager&) = delete;

  // Brings the reminder pair and the entries under `profileEmailMenuItem` up to date; does
  // nothing while no profile is available. Renders run one at a time.
  void RenderMenuItems(const std::shared_ptr<systray::MenuItem>& reminderMenuItem,
                       const std::shared_ptr<systray::MenuItem>& reminderActionMenuItem,
                       const std::shared_ptr<systray::MenuItem>& profileEmailMenuItem);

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

  std::mutex mu_;  // one render at a time; guards the entries below
  std::shared_ptr<systray::MenuItem> key_expiry_menu_item_;
  std::shared_ptr<systray::MenuItem> re_auth_menu_item_;
  std::shared_ptr<systray::Lane> reminder_lane_;
  std::shared_ptr<systray::Lane> re_auth_lane_;
  systray::ClickSubscription reminder_clicks_;
  systray::ClickSubscription re_auth_clicks_;
};

}  // namespace quorvel::shell
