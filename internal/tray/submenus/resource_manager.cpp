#include "internal/tray/submenus/resource_manager.h"

#include <exception>
#include <utility>

#include "internal/tray/submenus/rows.h"
#include "lib/plainlog/plainlog.h"

namespace quorvel::tray {

using namespace submenus;

// The launcher of one entry, made at its first click and kept as long as the entry. Only the
// entry's lane uses it, so it needs no lock of its own.
struct ResourceManager::Entry {
  LauncherFactory newLauncher;
  api::Service resource;
  std::unique_ptr<launcher::Launcher> launcher;

  launcher::Launcher& Launcher() {
    if (!launcher) launcher = newLauncher();
    return *launcher;
  }
};

ResourceManager::ResourceManager(logs::Logger& logger, api::QuorvelService& quorvelService, ipc::GUIClient& guiClient,
                                 const icon::Icons& icons, viewmodel::AppState& appState,
                                 viewmodel::DeviceState& deviceState, eventbus::PublishSubscriber& eventBus,
                                 Options options)
    : logger_(logger),
      quorvelService_(quorvelService),
      guiClient_(guiClient),
      icons_(icons),
      appState_(appState),
      deviceState_(deviceState),
      eventBus_(eventBus),
      options_(std::move(options)) {
  if (!options_.newLauncher) {
    options_.newLauncher = [this] {
      return launcher::New(logger_, guiClient_, appState_, eventBus_, options_.launchFailures);
    };
  }
}

ResourceManager::~ResourceManager() = default;

void ResourceManager::RenderMenuItems(const std::shared_ptr<systray::MenuItem>& resourcesMenuItem) {
  std::lock_guard lock(mu_);
  systray::UpdateHold hold = HoldIf(options_.holdUpdates);

  if (!appState_.VPNConnected()) {
    HideMenu(resourcesMenuItem);
    return;
  }
  const std::vector<api::Service> resources = deviceState_.Resources();
  if (resources.empty()) {
    HideMenu(resourcesMenuItem);
    return;
  }
  resourcesMenuItem->Show();

  removeHeader(recentlyUsedHeader_);
  activeRecentlyUsedResources_.Clear();
  removeHeader(allResourcesHeader_);
  activeResources_.Clear();

  if (options_.preferences.reload) options_.preferences.reload();
  std::vector<std::string> recent;
  if (options_.preferences.recentlyUsed) recent = options_.preferences.recentlyUsed(kRecentlyUsedCount);
  // The list is at most five long whatever the source gives.
  if (recent.size() > static_cast<std::size_t>(kRecentlyUsedCount)) recent.resize(kRecentlyUsedCount);
  for (ResourceRow& row : ResourceRows(resources, recent, options_.preferences.find)) {
    if (row.kind == ResourceRow::Kind::kHeader) {
      auto header = resourcesMenuItem->AddSubMenuItem(row.title);
      header->Disable();
      (row.title == kRecentlyUsed ? recentlyUsedHeader_ : allResourcesHeader_) = std::move(header);
      continue;
    }

    SubMenuEntry entry;
    entry.item = resourcesMenuItem->AddSubMenuItem(row.title);
    if (auto icon = sharedIcon(icon::ResourceIcon(icons_, row.service.Type))) entry.item->SetIcon(std::move(icon));

    const std::string name = row.service.Name;
    auto state = std::make_shared<Entry>(Entry{options_.newLauncher, std::move(row.service), nullptr});
    const bool initialOpen = row.initialOpen;
    // The entry and its "Open" / "Open With" are one piece of code: one lane, one click at a time.
    entry.ServeOnSameLane(*entry.item, [state, initialOpen] {
      if (initialOpen) {
        state->Launcher().OpenWith(state->resource);
      } else {
        state->Launcher().Open(state->resource);
      }
    });
    if (row.openAndOpenWith) {
      auto open = entry.item->AddSubMenuItem("Open");
      auto openWith = entry.item->AddSubMenuItem("Open With");
      entry.ServeOnSameLane(*open, [state] { state->Launcher().Open(state->resource); });
      entry.ServeOnSameLane(*openWith, [state] { state->Launcher().OpenWith(state->resource); });
      entry.children = {std::move(open), std::move(openWith)};
    }
    (row.recent ? activeRecentlyUsedResources_ : activeResources_).Put(name, std::move(entry));
  }
}

void ResourceManager::HideMenu(const std::shared_ptr<systray::MenuItem>& resourcesMenuItem) {
  resourcesMenuItem->Hide();
  for (const auto& [name, item] : activeResources_.Items()) item->Hide();
}

// Removing a header is the one platform call whose failure the render survives: it is written to
// the plain log and the render goes on.
void ResourceManager::removeHeader(const std::shared_ptr<systray::MenuItem>& header) {
  if (!header) return;
  try {
    header->Remove();
  } catch (const std::exception& e) {
    plainlog::Printf("recovered from a tray failure: {}", e.what());
  } catch (...) {
    plainlog::Print("recovered from a tray failure: unknown");
  }
}

// One shared copy per distinct image, so that thousands of entries send and scale it once.
std::shared_ptr<const icon::Image> ResourceManager::sharedIcon(const icon::Image* image) {
  if (image == nullptr || image->empty()) return nullptr;
  for (const auto& [known, shared] : iconCache_) {
    if (known == image) return shared;
  }
  auto shared = std::make_shared<const icon::Image>(*image);
  iconCache_.emplace_back(image, shared);
  return shared;
}

}  // namespace quorvel::tray
