#include "internal/shell/submenus/resource_manager.h"

#include <utility>

namespace quorvel::shell {

using namespace submenus;

// The launcher of one entry, made at its first click and kept as long as the entry; only the
// entry's lane uses it. The resource and the click's meaning follow later renders of a kept entry.
struct ResourceManager::Entry {
  LauncherFactory newLauncher;
  std::unique_ptr<launch::Launcher> launcher;

  std::mutex mu;
  service::Service resource;  // guarded by mu
  bool initialOpen = true;    // guarded by mu

  launch::Launcher& Launcher() {
    if (!launcher) launcher = newLauncher();
    return *launcher;
  }
  std::pair<service::Service, bool> Current() {
    std::lock_guard lock(mu);
    return {resource, initialOpen};
  }
  void Open() { Launcher().Open(Current().first); }
  void OpenWith() { Launcher().OpenWith(Current().first); }
  // A click on the entry itself asks for a client unless one is stored.
  void Click() {
    auto [service, initial] = Current();
    initial ? Launcher().OpenWith(std::move(service)) : Launcher().Open(std::move(service));
  }
};

ResourceManager::ResourceManager(logs::Logger& logger, service::QuorvelService& quorvelService,
                                 gui::GUIClient& guiClient, const icon::Icons& icons, viewmodel::AppState& appState,
                                 viewmodel::DeviceState& deviceState, gui::TrayRequests& tray, Options options)
    : logger_(logger),
      quorvel_service_(quorvelService),
      gui_client_(guiClient),
      icons_(icons),
      app_state_(appState),
      device_state_(deviceState),
      tray_(tray),
      options_(std::move(options)) {
  if (!options_.newLauncher) {
    options_.newLauncher = [this] {
      return launch::New(logger_, gui_client_, app_state_, tray_, options_.launchFailures);
    };
  }
}

SubMenuRender ResourceManager::Render() {
  if (!app_state_.VPNConnected()) return ResourcesHidden();
  const std::vector<service::Service> resources = device_state_.Resources();
  if (resources.empty()) return ResourcesHidden();

  if (options_.preferences.reload) options_.preferences.reload();
  std::vector<std::string> recent;
  if (options_.preferences.recentlyUsed) recent = options_.preferences.recentlyUsed(kRecentlyUsedCount);
  // The list is at most five long whatever the source gives.
  if (recent.size() > static_cast<std::size_t>(kRecentlyUsedCount)) recent.resize(kRecentlyUsedCount);
  auto rows = std::make_shared<const std::vector<ResourceRow>>(ResourceRows(resources, recent, options_.preferences.find));
  std::vector<MenuRow> menu =
      ResourceMenu(*rows, [this](std::string_view type) { return sharedIcon(icon::ResourceIcon(icons_, type)); });
  return {.parent = {.visible = true}, .rows = std::move(menu), .serving = serving(std::move(rows))};
}

// An entry's clicks read the resource of the render that made or last kept it.
Serving ResourceManager::serving(std::shared_ptr<const std::vector<ResourceRow>> rows) {
  return {
      .serve =
          [rows, newLauncher = options_.newLauncher](SubMenuEntry& entry, const MenuRow& row) {
            const ResourceRow& resource = (*rows)[row.item];
            auto state = std::make_shared<Entry>();
            state->newLauncher = newLauncher;
            state->resource = resource.service;
            state->initialOpen = resource.initialOpen;
            // The entry and its "Open" / "Open With" are one piece of code: one lane, one click at a
            // time.
            entry.ServeOnSameLane(*entry.item, [state] { state->Click(); });
            if (entry.children.size() == 2) {
              entry.ServeOnSameLane(*entry.children[0], [state] { state->Open(); });
              entry.ServeOnSameLane(*entry.children[1], [state] { state->OpenWith(); });
            }
            entry.state = std::move(state);
          },
      .update =
          [rows](SubMenuEntry& entry, const MenuRow& row) {
            if (!entry.state) return false;
            const ResourceRow& resource = (*rows)[row.item];
            auto state = std::static_pointer_cast<Entry>(entry.state);
            std::lock_guard lock(state->mu);
            state->resource = resource.service;
            state->initialOpen = resource.initialOpen;
            return true;
          },
  };
}

// One shared copy per distinct image, so that thousands of entries send and scale it once.
std::shared_ptr<const icon::Image> ResourceManager::sharedIcon(const icon::Image* image) {
  if (image == nullptr || image->empty()) return nullptr;
  std::lock_guard lock(mu_);
  for (const auto& [known, shared] : icon_cache_) {
    if (known == image) return shared;
  }
  auto shared = std::make_shared<const icon::Image>(*image);
  icon_cache_.emplace_back(image, shared);
  return shared;
}

}  // namespace quorvel::shell
