#pragma once

// The Organization sub-menu: "Add Organization", a separator, then one checkbox entry per
// organization with "Switch to this org" and "Log out" (grouped by name range when there are many).
// The manager says what the sub-menu should read and serves its clicks; the shell's reconciler
// writes it. Switching and logging out stop the
// VPN through the tray's commands first; a switch then connects, as a click on the VPN entry would.

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>

#include "internal/gui/gui_client.h"
#include "internal/logs/logger.h"
#include "internal/service/quorvel_service.h"
#include "internal/shell/submenus/sub_menu.h"
#include "internal/shell/submenus/vpn_commands.h"
#include "internal/viewmodel/app_state.h"
#include "internal/viewmodel/device_state.h"
#include "lib/systray/tray.h"

namespace quorvel::shell {

struct OrgManagerOptions {
  // Where a click hands the change it made to the menu; unset: the menu follows at the next render.
  submenus::ApplyRender apply;
  // Between asking the service to switch and starting the VPN for the new organization.
  std::chrono::milliseconds switchPause{2000};
  // Between asking the service to log out and closing the loading indicator.
  std::chrono::milliseconds logOutPause{2000};
};

class OrgManager {
 public:
  using Options = OrgManagerOptions;

  // Every reference must outlive the manager.
  OrgManager(logs::Logger& logger, service::QuorvelService& quorvelService, gui::GUIClient& guiClient,
             viewmodel::AppState& appState, viewmodel::DeviceState& deviceState, submenus::VpnCommands& vpn,
             Options options = {});
  // Ends the pauses and waits of running handlers (they run on the menu's lanes, which end before
  // the manager).
  ~OrgManager();
  OrgManager(const OrgManager&) = delete;
  OrgManager& operator=(const OrgManager&) = delete;

  // The Organization entry's title and the entries under it, as the state reads now.
  submenus::SubMenuRender Render();
  // Ends the pauses and waits of running handlers; they finish at once from here on.
  void Stop();
  // Asks the GUI to close the loading indicator; a failure is logged.
  void HideLoadingIndicator();

 private:
  void showLoadingIndicator(const std::string& message);
  void handleAddOrgClick();
  void handleSwitchOrgClick(const std::string& org);
  void handleLogOutClick(const std::string& org);
  // Stops the VPN if it is on and waits for the stop, so that what follows reaches the service
  // after it.
  void stopVPNFirst(const std::string& org);
  // Waits `pause`, less if the manager is going away.
  void pause(std::chrono::milliseconds pause);

  logs::Logger& logger_;
  service::QuorvelService& quorvel_service_;
  gui::GUIClient& gui_client_;
  viewmodel::AppState& app_state_;
  viewmodel::DeviceState& device_state_;
  submenus::VpnCommands& vpn_;
  Options options_;
  std::stop_source stopping_;
};

}  // namespace quorvel::shell
