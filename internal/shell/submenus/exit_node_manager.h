#pragma once

// The Exit nodes sub-menu: "None", a separator, then one checkbox entry per exit node (grouped by
// name range when there are many); the active one is checked and named in the Exit nodes title.
// A render changes only the entries that differ from the last one.

#include <memory>
#include <mutex>
#include <string>

#include "internal/icon/icons.h"
#include "internal/logs/logger.h"
#include "internal/service/quorvel_service.h"
#include "internal/shell/submenus/reconciler.h"
#include "internal/shell/submenus/sub_menu.h"
#include "internal/viewmodel/app_state.h"
#include "internal/viewmodel/device_state.h"
#include "lib/systray/tray.h"

namespace quorvel::shell {

struct ExitNodeManagerOptions {
  // Renders go out to the desktop as one update while a hold lives; unset: no hold.
  submenus::HoldUpdates holdUpdates;
};

class ExitNodeManager {
 public:
  using Options = ExitNodeManagerOptions;

  // Every reference must outlive the manager.
  ExitNodeManager(logs::Logger& logger, service::QuorvelService& quorvelService, const icon::Icons& icons,
                  viewmodel::AppState& appState, viewmodel::DeviceState& deviceState, Options options = {});
  // Detaches the entries' clicks and waits for a running one.
  ~ExitNodeManager();
  ExitNodeManager(const ExitNodeManager&) = delete;
  ExitNodeManager& operator=(const ExitNodeManager&) = delete;

  // Brings the exit node entries under `exitNodesMenuItem`, or hides it while the VPN is off or
  // there are no exit nodes. Renders run one at a time.
  void RenderMenuItems(const std::shared_ptr<systray::MenuItem>& exitNodesMenuItem);
  // Checks the active exit node's entry (or "None") and names it in the title while connected.
  void MarkActiveExitNode(const std::shared_ptr<systray::MenuItem>& exitNodesMenuItem);
  // Hides every entry and the Exit nodes entry; removes nothing.
  void HideMenu(const std::shared_ptr<systray::MenuItem>& exitNodesMenuItem);

 private:
  void handleExitNodeClick(const std::shared_ptr<systray::MenuItem>& exitNodesMenuItem, const std::string& selection);
  submenus::SubMenuEntry addEntry(systray::MenuItem& parent, const submenus::MenuRow& row);

  logs::Logger& logger_;
  service::QuorvelService& quorvel_service_;
  const icon::Icons& icons_;
  viewmodel::AppState& app_state_;
  viewmodel::DeviceState& device_state_;
  Options options_;

  std::mutex mu_;                                            // one render at a time; guards what follows
  std::shared_ptr<systray::MenuItem> exit_nodes_menu_item_;  // of the render under way
  std::vector<service::Service> render_nodes_;               // of the render under way
  submenus::Reconciler entries_;
};

}  // namespace quorvel::shell
