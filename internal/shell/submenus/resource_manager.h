#pragma once

// The Resources sub-menu: one entry per resource the device can reach, the recently used ones
// first, the full list grouped by name range when it is long. A render changes only the entries
// that differ from the last one, as one update.

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/gui/gui_client.h"
#include "internal/gui/tray_requests.h"
#include "internal/icon/icons.h"
#include "internal/launch/launcher.h"
#include "internal/logs/logger.h"
#include "internal/service/quorvel_service.h"
#include "internal/settings/socket_preference.h"
#include "internal/shell/submenus/reconciler.h"
#include "internal/shell/submenus/rows.h"
#include "internal/shell/submenus/sub_menu.h"
#include "internal/viewmodel/app_state.h"
#include "internal/viewmodel/device_state.h"
#include "lib/systray/tray.h"

namespace quorvel::shell {

// The preference look-ups the menu makes; by default the process-wide socket preferences.
struct ResourcePreferences {
  std::function<void()> reload = settings::ReloadPreference;
  // At most n names, most recently used first.
  std::function<std::vector<std::string>(int n)> recentlyUsed = [](int n) {
    return settings::GetRecentlyUsedSockets(n).Sockets;
  };
  std::function<std::optional<settings::Preference>(std::string_view name, std::string_view type)> find =
      settings::FindPreference;
};

// Makes the launcher of one entry; by default launch::New with the manager's collaborators.
using LauncherFactory = std::function<std::unique_ptr<launch::Launcher>()>;

struct ResourceManagerOptions {
  // Renders go out to the desktop as one update while a hold lives; unset: no hold.
  submenus::HoldUpdates holdUpdates;
  ResourcePreferences preferences;
  LauncherFactory newLauncher;
  // Told about launches that failed in a way the user can act on; unset: only logged.
  launch::FailureReporter launchFailures;
};

class ResourceManager {
 public:
  using Options = ResourceManagerOptions;

  // Every reference must outlive the manager.
  ResourceManager(logs::Logger& logger, service::QuorvelService& quorvelService, gui::GUIClient& guiClient,
                  const icon::Icons& icons, viewmodel::AppState& appState, viewmodel::DeviceState& deviceState,
                  gui::TrayRequests& tray, Options options = {});
  // Detaches every entry's clicks and waits for a launch still running.
  ~ResourceManager();
  ResourceManager(const ResourceManager&) = delete;
  ResourceManager& operator=(const ResourceManager&) = delete;

  // Brings the sub-menu under `resourcesMenuItem`, or hides it while the VPN is off or there is
  // nothing to show. Renders run one at a time.
  void RenderMenuItems(const std::shared_ptr<systray::MenuItem>& resourcesMenuItem);
  // Hides the Resources entry and the entries of the full list; removes nothing. Waits for a
  // render under way.
  void HideMenu(const std::shared_ptr<systray::MenuItem>& resourcesMenuItem);

 private:
  struct Entry;
  void applyRows(systray::MenuItem& resourcesMenuItem, const std::vector<submenus::MenuRow>& rows);
  submenus::SubMenuEntry addEntry(systray::MenuItem& parent, const submenus::MenuRow& row);
  bool updateEntry(submenus::SubMenuEntry& entry, const submenus::MenuRow& row);
  std::shared_ptr<const icon::Image> sharedIcon(const icon::Image* image);

  logs::Logger& logger_;
  service::QuorvelService& quorvel_service_;
  gui::GUIClient& gui_client_;
  const icon::Icons& icons_;
  viewmodel::AppState& app_state_;
  viewmodel::DeviceState& device_state_;
  gui::TrayRequests& tray_;
  Options options_;

  std::mutex mu_;                                   // one render at a time; guards what follows
  std::vector<submenus::ResourceRow> render_rows_;  // the rows of the render under way
  std::vector<std::pair<const icon::Image*, std::shared_ptr<const icon::Image>>> icon_cache_;
  submenus::Reconciler entries_;
};

}  // namespace quorvel::shell
