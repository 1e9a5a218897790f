#include "internal/shell/submenus/resource_manager.h"

#include <exception>
#include <utility>

#include "lib/plainlog/plainlog.h"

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
      options_(std::move(options)),
      entries_(Reconciler::Items{
          .add = [this](systray::MenuItem& parent, const MenuRow& row) { return addEntry(parent, row); },
          .update = [this](SubMenuEntry& entry, const MenuRow& row) { return updateEntry(entry, row); },
      }) {
  if (!options_.newLauncher) {
    options_.newLauncher = [this] {
      return launch::New(logger_, gui_client_, app_state_, tray_, options_.launchFailures);
    };
  }
}

ResourceManager::~ResourceManager() = default;

void ResourceManager::RenderMenuItems(const std::shared_ptr<systray::MenuItem>& resourcesMenuItem) {
  std::unique_lock lock(mu_);
  systray::UpdateHold hold = HoldIf(options_.holdUpdates);

  if (!app_state_.VPNConnected()) {
    lock.unlock();
    HideMenu(resourcesMenuItem);
    return;
  }
  const std::vector<service::Service> resources = device_state_.Resources();
  if (resources.empty()) {
    lock.unlock();
    HideMenu(resourcesMenuItem);
    return;
  }
  resourcesMenuItem->Show();

  if (options_.preferences.reload) options_.preferences.reload();
  std::vector<std::string> recent;
  if (options_.preferences.recentlyUsed) recent = options_.preferences.recentlyUsed(kRecentlyUsedCount);
  // The list is at most five long whatever the source gives.
  if (recent.size() > static_cast<std::size_t>(kRecentlyUsedCount)) recent.resize(kRecentlyUsedCount);
  render_rows_ = ResourceRows(resources, recent, options_.preferences.find);
  const std::vector<MenuRow> rows = ResourceMenu(
      render_rows_, [this](std::string_view type) { return sharedIcon(icon::ResourceIcon(icons_, type)); });
  applyRows(*resourcesMenuItem, rows);
  render_rows_.clear();
}

void ResourceManager::HideMenu(const std::shared_ptr<systray::MenuItem>& resourcesMenuItem) {
  std::lock_guard lock(mu_);
  resourcesMenuItem->Hide();
  entries_.Hide([](std::string_view key) { return !InRecentSection(key); });
}

// A failure of the tray platform is the one the render survives: written to the plain log, and
// the next render starts from what is there.
void ResourceManager::applyRows(systray::MenuItem& resourcesMenuItem, const std::vector<MenuRow>& rows) {
  try {
    entries_.Apply(resourcesMenuItem, rows);
  } catch (const std::exception& e) {
    plainlog::Printf("recovered from a tray failure: {}", e.what());
  } catch (...) {
    plainlog::Print("recovered from a tray failure: unknown");
  }
}

SubMenuEntry ResourceManager::addEntry(systray::MenuItem& parent, const MenuRow& row) {
  const ResourceRow& resource = render_rows_[row.item];
  SubMenuEntry entry;
  entry.item = parent.AddSubMenuItem(row.row.title);
  auto state = std::make_shared<Entry>();
  state->newLauncher = options_.newLauncher;
  state->resource = resource.service;
  state->initialOpen = resource.initialOpen;
  // The entry and its "Open" / "Open With" are one piece of code: one lane, one click at a time.
  entry.ServeOnSameLane(*entry.item, [state] { state->Click(); });
  if (resource.openAndOpenWith) {
    auto open = entry.item->AddSubMenuItem("Open");
    auto openWith = entry.item->AddSubMenuItem("Open With");
    entry.ServeOnSameLane(*open, [state] { state->Open(); });
    entry.ServeOnSameLane(*openWith, [state] { state->OpenWith(); });
    entry.children = {std::move(open), std::move(openWith)};
  }
  entry.state = std::move(state);
  return entry;
}

bool ResourceManager::updateEntry(SubMenuEntry& entry, const MenuRow& row) {
  const ResourceRow& resource = render_rows_[row.item];
  // "Open" and "Open With" come or go with a stored client: a new entry, as the first render after
  // the choice would have made.
  if (resource.openAndOpenWith != !entry.children.empty() || !entry.state) return false;
  auto state = std::static_pointer_cast<Entry>(entry.state);
  std::lock_guard lock(state->mu);
  state->resource = resource.service;
  state->initialOpen = resource.initialOpen;
  return true;
}

// One shared copy per distinct image, so that thousands of entries send and scale it once.
std::shared_ptr<const icon::Image> ResourceManager::sharedIcon(const icon::Image* image) {
  if (image == nullptr || image->empty()) return nullptr;
  for (const auto& [known, shared] : icon_cache_) {
    if (known == image) return shared;
  }
  auto shared = std::make_shared<const icon::Image>(*image);
  icon_cache_.emplace_back(image, shared);
  return shared;
}

}  // namespace quorvel::shell
