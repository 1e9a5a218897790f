#pragma once

// The Resources sub-menu: one entry per resource the device can reach, the recently used ones
// first, the full list grouped by name range when it is long. The manager says what the sub-menu
// should read and serves the entries' clicks; the shell's reconciler writes it.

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
  ResourceManager(const ResourceManager&) = delete;
  ResourceManager& operator=(const ResourceManager&) = delete;

  // The sub-menu as the state reads now; hidden while the VPN is off or there is nothing to show.
  submenus::SubMenuRender Render();

 private:
  struct Entry;
  submenus::Serving serving(std::shared_ptr<const std::vector<submenus::ResourceRow>> rows);
  std::shared_ptr<const icon::Image> sharedIcon(const icon::Image* image);

  logs::Logger& logger_;
  service::QuorvelService& quorvel_service_;
  gui::GUIClient& gui_client_;
  const icon::Icons& icons_;
  viewmodel::AppState& app_state_;
  viewmodel::DeviceState& device_state_;
  gui::TrayRequests& tray_;
  Options options_;

  std::mutex mu_;  // guards the cache below
  std::vector<std::pair<const icon::Image*, std::shared_ptr<const icon::Image>>> icon_cache_;
};

}  // namespace quorvel::shell
