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
      options_(std::move(options)) {}

SubMenuRender ExitNodeManager::Render() {
  auto nodes = std::make_shared<const std::vector<service::Service>>(device_state_.ExitNodes());
  if (!app_state_.VPNConnected() || nodes->empty()) return ExitNodesHidden();
  const std::string active = app_state_.VPNExitNode();
  return {
      .parent = {.visible = true},
      .rows = ExitNodeMenu(*nodes, active),
      .serving =
          {
              .serve =
                  [this, nodes](SubMenuEntry& entry, const MenuRow& row) {
                    // "" selects no exit node.
                    std::string selection = row.item == kNoExitNodeItem ? std::string() : (*nodes)[row.item].Name;
                    entry.Serve(*entry.item, [this, selection] { handleExitNodeClick(selection); });
                  },
              // An entry is one node by its name, which its key holds: nothing to change on it.
              .update = [](SubMenuEntry&, const MenuRow&) { return true; },
          },
  };
}

SubMenuRender ExitNodeManager::Marked() {
  if (device_state_.ExitNodes().empty()) return {};
  const std::string active = app_state_.VPNExitNode();
  SubMenuRender render{.check = [marked = ExitNodeKey(active)](std::string_view key) { return key == marked; }};
  if (app_state_.VPNConnected()) render.parent.title = ExitNodesTitle(active);
  return render;
}

void ExitNodeManager::handleExitNodeClick(const std::string& selection) {
  const std::string& name = selection;
  // Stored before the service answers: the menu follows the click at once, and the next fetch
  // brings it back to what the service reports should the change fail.
  app_state_.SetVPNExitNode(name);
  (void)quorvel_service_.SetExitNode(name);
  if (options_.apply) options_.apply(Marked());
}

}  // namespace quorvel::shell
