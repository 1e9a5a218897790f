/*
 * Keeps the exit-node submenu in step with the device state's exit nodes and the app state's
 * chosen node. RenderMenuItems turns the nodes into rows and lets the reconciler entries_ add each
 * missing entry through addEntry. renderNodes_ and exitNodesMenuItem_ are filled only for that
 * Apply, so that addEntry can read them. A click stores the chosen name and asks the service to
 * switch. MarkActiveExitNode then checks the entry whose key matches. mu_ guards entries_ and
 * those two fields.
 */
#include "internal/tray/submenus/exit_node_manager.h"

#include <utility>

#include "internal/tray/submenus/rows.h"

namespace quorvel::tray {

using namespace submenus;

// The reconciler's update never changes an existing entry, so a row already shown stays as it was.
ExitNodeManager::ExitNodeManager(logs::Logger& logger, service::QuorvelService& quorvelService, const icon::Icons& icons,
                                 viewmodel::AppState& appState, viewmodel::DeviceState& deviceState, Options options)
    : logger_(logger),
      quorvelService_(quorvelService),
      icons_(icons),
      appState_(appState),
      deviceState_(deviceState),
      options_(std::move(options)),
      entries_(Reconciler::Items{
          .add = [this](systray::MenuItem& parent, const MenuRow& row) { return addEntry(parent, row); },
          // An entry is one node by its name, which its key holds: nothing to change on it.
          .update = [](SubMenuEntry&, const MenuRow&) { return true; },
      }) {}

ExitNodeManager::~ExitNodeManager() = default;

void ExitNodeManager::RenderMenuItems(const std::shared_ptr<systray::MenuItem>& exitNodesMenuItem) {
  std::unique_lock lock(mu_);
  // Kept until the function returns, so it covers every change below.
  systray::UpdateHold hold = HoldIf(options_.holdUpdates);

  std::vector<service::Service> exitNodes = deviceState_.ExitNodes();
  if (!appState_.VPNConnected() || exitNodes.empty()) {
    // Unlocked first because HideMenu takes mu_ itself, and a std::mutex locked twice by one
    // thread deadlocks.
    lock.unlock();
    HideMenu(exitNodesMenuItem);
    return;
  }
  exitNodesMenuItem->Show();
  const std::vector<MenuRow> rows = ExitNodeMenu(exitNodes, appState_.VPNExitNode());
  exitNodesMenuItem_ = exitNodesMenuItem;
  // addEntry reads this during Apply to turn a row's index into a node name; it is cleared right
  // after.
  renderNodes_ = std::move(exitNodes);
  entries_.Apply(*exitNodesMenuItem, rows);
  renderNodes_.clear();
}

void ExitNodeManager::MarkActiveExitNode(const std::shared_ptr<systray::MenuItem>& exitNodesMenuItem) {
  if (deviceState_.ExitNodes().empty()) return;
  const std::string active = appState_.VPNExitNode();
  if (appState_.VPNConnected()) exitNodesMenuItem->SetTitle(ExitNodesTitle(active));
  // Keys are "node " plus the name, so an active "berlin" marks "node berlin", and an empty name
  // marks kNoExitNode.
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
  const std::string selection = row.item == kNoExitNodeItem ? std::string() : renderNodes_[row.item].Name;
  SubMenuEntry entry;
  entry.item = AddRow(parent, row.row);
  // The handler keeps its own copies of the parent item and the selection, so it still works after
  // renderNodes_ is cleared.
  entry.Serve(*entry.item, [this, menu = exitNodesMenuItem_, selection] { handleExitNodeClick(menu, selection); });
  return entry;
}

void ExitNodeManager::handleExitNodeClick(const std::shared_ptr<systray::MenuItem>& exitNodesMenuItem,
                                          const std::string& selection) {
  const std::string& name = selection;
  // Stored before the service answers: the menu follows the click at once, and the next fetch
  // brings it back to what the service reports should the change fail.
  appState_.SetVPNExitNode(name);
  (void)quorvelService_.SetExitNode(name);
  MarkActiveExitNode(exitNodesMenuItem);
}

}  // namespace quorvel::tray
