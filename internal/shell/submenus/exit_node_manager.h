#pragma once

// The Exit nodes sub-menu: "None", a separator, then one checkbox entry per exit node (grouped by
// name range when there are many); the active one is checked and named in the Exit nodes title.
// The manager says what the sub-menu should read and serves its clicks; the shell's reconciler
// writes it.

#include <memory>
#include <mutex>
#include <string>

#include "internal/icon/icons.h"
#include "internal/logs/logger.h"
#include "internal/service/quorvel_service.h"
#include "internal/shell/submenus/sub_menu.h"
#include "internal/viewmodel/app_state.h"
#include "internal/viewmodel/device_state.h"
#include "lib/systray/tray.h"

namespace quorvel::shell {

struct ExitNodeManagerOptions {
  // Where a click hands the change it made to the menu; unset: the menu follows at the next render.
  submenus::ApplyRender apply;
};

class ExitNodeManager {
 public:
  using Options = ExitNodeManagerOptions;

  // Every reference must outlive the manager.
  ExitNodeManager(logs::Logger& logger, service::QuorvelService& quorvelService, const icon::Icons& icons,
                  viewmodel::AppState& appState, viewmodel::DeviceState& deviceState, Options options = {});
  ExitNodeManager(const ExitNodeManager&) = delete;
  ExitNodeManager& operator=(const ExitNodeManager&) = delete;

  // The exit node entries as the state reads now; hidden while the VPN is off or there are none.
  submenus::SubMenuRender Render();
  // The active exit node's entry (or "None") checked, and named in the title while connected;
  // nothing while there are no exit nodes.
  submenus::SubMenuRender Marked();

 private:
  void handleExitNodeClick(const std::string& selection);

  logs::Logger& logger_;
  service::QuorvelService& quorvel_service_;
  const icon::Icons& icons_;
  viewmodel::AppState& app_state_;
  viewmodel::DeviceState& device_state_;
  Options options_;
};

}  // namespace quorvel::shell
