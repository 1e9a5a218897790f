#include "internal/tray/submenus/exit_node_manager.h"

#include <utility>

#include "internal/tray/submenus/rows.h"

namespace quorvel::tray {

using namespace submenus;

ExitNodeManager::ExitNodeManager(logs::Logger& logger, api::QuorvelService& quorvelService, const icon::Icons& icons,
                                 viewmodel::AppState& appState, viewmodel::DeviceState& deviceState, Options options)
    : logger_(logger),
      quorvelService_(quorvelService),
      icons_(icons),
      appState_(appState),
      deviceState_(deviceState),
      options_(std::move(options)) {}

ExitNodeManager::~ExitNodeManager() = default;

void ExitNodeManager::RenderMenuItems(const std::shared_ptr<systray::MenuItem>& exitNodesMenuItem) {
  std::lock_guard lock(mu_);
  systray::UpdateHold hold = HoldIf(options_.holdUpdates);

  const std::vector<api::Service> exitNodes = deviceState_.ExitNodes();
  if (!appState_.VPNConnected() || exitNodes.empty()) {
    HideMenu(exitNodesMenuItem);
    return;
  }
  exitNodesMenuItem->Show();

  const std::string noneKey(kNoExitNode);
  activeExitNodes_.Clear(noneKey);
  if (auto none = activeExitNodes_.Find(noneKey)) {
    none->Show();  // a HideMenu may have hidden it
  } else {
    SubMenuEntry entry;
    entry.item = AddRow(*exitNodesMenuItem, NoExitNodeRow());
    exitNodesMenuItem->AddSeparator();
    entry.Serve(*entry.item, [this, exitNodesMenuItem, noneKey] { handleExitNodeClick(exitNodesMenuItem, noneKey); });
    activeExitNodes_.Put(noneKey, std::move(entry));
  }

  const std::string active = appState_.VPNExitNode();
  for (const api::Service& node : exitNodes) {
    // A second node of one name would leave an entry that no render removes.
    if (activeExitNodes_.Contains(node.Name)) continue;
    SubMenuEntry entry;
    entry.item = AddRow(*exitNodesMenuItem, ExitNodeRow(node, active));
    entry.Serve(*entry.item,
                [this, exitNodesMenuItem, name = node.Name] { handleExitNodeClick(exitNodesMenuItem, name); });
    activeExitNodes_.Put(node.Name, std::move(entry));
  }
}

void ExitNodeManager::MarkActiveExitNode(const std::shared_ptr<systray::MenuItem>& exitNodesMenuItem) {
  if (deviceState_.ExitNodes().empty()) return;
  const std::string active = appState_.VPNExitNode();
  if (appState_.VPNConnected()) exitNodesMenuItem->SetTitle(ExitNodesTitle(active));
  const std::string marked = active.empty() ? std::string(kNoExitNode) : active;
  for (const auto& [key, item] : activeExitNodes_.Items()) {
    if (key == marked) {
      item->Check();
    } else {
      item->Uncheck();
    }
  }
}

void ExitNodeManager::HideMenu(const std::shared_ptr<systray::MenuItem>& exitNodesMenuItem) {
  for (const auto& [key, item] : activeExitNodes_.Items()) item->Hide();
  exitNodesMenuItem->Hide();
}

void ExitNodeManager::handleExitNodeClick(const std::shared_ptr<systray::MenuItem>& exitNodesMenuItem,
                                          const std::string& selection) {
  const std::string name = selection == kNoExitNode ? std::string() : selection;
  // Stored before the service answers: the menu follows the click at once, and the next fetch
  // brings it back to what the service reports should the change fail.
  appState_.SetVPNExitNode(name);
  (void)quorvelService_.SetExitNode(name);
  MarkActiveExitNode(exitNodesMenuItem);
}

}  // namespace quorvel::tray
