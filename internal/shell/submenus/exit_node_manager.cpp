#include "internal/shell/submenus/exit_node_manager.h"

#include <utility>

#include "internal/shell/submenus/rows.h"

namespace quorvel::shell {

using namespace submenus;

ExitNodeManager::ExitNodeManager(logs::Logger& logger, service::QuorvelService& quorvelService,
                                 const icon::Icons& icons, viewmodel::AppState& appState,
                                 viewmodel::DeviceState& deviceState, Options options)
    : logger_(logger),
      quorvel_service_(quorvelService),
      icons_(icons),
      app_state_(appState),
      device_state_(deviceState),
      options_(std::move(options)),
      entries_(Reconciler::Items{
          .add = [this](systray::MenuItem& parent, const MenuRow& row) { return addEntry(parent, row); },
          // An entry is one node by its name, which its key holds: nothing to change on it.
          .update = [](SubMenuEntry&, const MenuRow&) { return true; },
      }) {}

ExitNodeManager::~ExitNodeManager() = default;

void ExitNodeManager::RenderMenuItems(const std::shared_ptr<systray::MenuItem>& exitNodesMenuItem) {
  std::unique_lock lock(mu_);
  systray::UpdateHold hold = HoldIf(options_.holdUpdates);

  std::vector<service::Service> exitNodes = device_state_.ExitNodes();
  if (!app_state_.VPNConnected() || exitNodes.empty()) {
    lock.unlock();
    HideMenu(exitNodesMenuItem);
    return;
  }
  exitNodesMenuItem->Show();
  const std::vector<MenuRow> rows = ExitNodeMenu(exitNodes, app_state_.VPNExitNode());
  exit_nodes_menu_item_ = exitNodesMenuItem;
  render_nodes_ = std::move(exitNodes);
  entries_.Apply(*exitNodesMenuItem, rows);
  render_nodes_.clear();
}

void ExitNodeManager::MarkActiveExitNode(const std::shared_ptr<systray::MenuItem>& exitNodesMenuItem) {
  if (device_state_.ExitNodes().empty()) return;
  const std::string active = app_state_.VPNExitNode();
  if (app_state_.VPNConnected()) exitNodesMenuItem->SetTitle(ExitNodesTitle(active));
  const std::string marked = active.empty() ? std::string(kNoExitNode) : "node " + active;
  std::lock_guard lock(mu_);
  entries_.Check([&](std::string_view key) { return key == marked; });
}

void ExitNodeManager::HideMenu(const std::shared_ptr<systray::MenuItem>& exitNodesMenuItem) {
  {
    std::lock_guard lock(mu_);
    entries_.Hide([](std::string_view key) { return key != kSeparatorKey; });
  }
  exitNodesMenuItem->Hide();
}

SubMenuEntry ExitNodeManager::addEntry(systray::MenuItem& parent, const MenuRow& row) {
  // "" selects no exit node.
  const std::string selection = row.item == kNoExitNodeItem ? std::string() : render_nodes_[row.item].Name;
  SubMenuEntry entry;
  entry.item = AddRow(parent, row.row);
  entry.Serve(*entry.item, [this, menu = exit_nodes_menu_item_, selection] { handleExitNodeClick(menu, selection); });
  return entry;
}

void ExitNodeManager::handleExitNodeClick(const std::shared_ptr<systray::MenuItem>& exitNodesMenuItem,
                                          const std::string& selection) {
  const std::string& name = selection;
  // Stored before the service answers: the menu follows the click at once, and the next fetch
  // brings it back to what the service reports should the change fail.
  app_state_.SetVPNExitNode(name);
  (void)quorvel_service_.SetExitNode(name);
  MarkActiveExitNode(exitNodesMenuItem);
}

}  // namespace quorvel::shell
