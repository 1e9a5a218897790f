/*
 * Builds the tray's parts in dependency order and hands them to Shell, with two helpers that read
 * test overrides from the environment. New fills a Parts record. Icons and preferences fall back
 * to empty values after a logged failure, and the service client connects to the chosen socket.
 * The view states, request queue, glance, menu reconciler and sub-menu managers are each built on
 * references to parts made before them. Managers adapts four sub-menu managers to SubMenus: org
 * and exit-node renders are written through the reconciler, and renewal and launch failures go to
 * the glance.
 */
#include "internal/shell/new_shell.h"

#include <cstdlib>

#include "internal/cloud/auth_service.h"
#include "internal/cloud/client_token.h"
#include "internal/icon/icons.h"
#include "internal/launch/failure_notifier.h"
#include "internal/service/quorvel_service_impl.h"
#include "internal/settings/preference.h"
#include "internal/shell/glance/glance.h"
#include "internal/shell/submenus/exit_node_manager.h"
#include "internal/shell/submenus/key_expiry_manager.h"
#include "internal/shell/submenus/org_manager.h"
#include "internal/shell/submenus/resource_manager.h"
#include "lib/errorreport/report.h"

namespace quorvel::shell {

namespace {

// The four managers behind the shell's view of its sub-menus.
class Managers final : public SubMenus {
 public:
  Managers(logs::Logger& logger, service::QuorvelService& service, gui::GUIClient& gui, const icon::Icons& icons,
           viewmodel::AppState& appState, viewmodel::DeviceState& deviceState, gui::TrayRequests& tray,
           Reconciler& menu, glance::Glance& glance, submenus::VpnCommands& vpn)
      : key_expiry_(
            logger, service, gui, appState,
            [&logger, &service](const std::string& org, bool registerDevice) {
              // Each login builds a fresh AuthService over the captured logger and service, so
              // both must outlive the manager.
              return cloud::AuthService(logger, service).Login(org, registerDevice).TokenOrError();
            },
            [&glance] {
              // A failed renewal is reported as before, and told to the user.
              KeyExpiryManager::Options options;
              // The glance is captured by reference, so it must outlive the key-expiry manager
              // that calls this.
              options.reportMessage = [&glance](std::string_view message) {
                errorreport::CaptureMessage(message);
                glance.RenewalFailed();
              };
              return options;
            }()),
        orgs_(logger, service, gui, appState, deviceState, vpn, {.apply = ApplyTo(menu, SubMenu::kOrgs)}),
        exit_nodes_(logger, service, icons, appState, deviceState, {.apply = ApplyTo(menu, SubMenu::kExitNodes)}),
        launch_failures_([&glance](const notifications::Notification& notice) { glance.Notify(notice); }),
        resources_(logger, service, gui, icons, appState, deviceState, tray, [this] {
          // Reading launch_failures_ here is valid only because it is declared before resources_
          // and is therefore constructed first.
          ResourceManager::Options options;
          options.launchFailures = launch_failures_.Reporter();
          return options;
        }()) {}

  submenus::SubMenuRender Resources() override { return resources_.Render(); }
  submenus::SubMenuRender ExitNodes() override { return exit_nodes_.Render(); }
  submenus::SubMenuRender ActiveExitNode() override { return exit_nodes_.Marked(); }
  submenus::SubMenuRender Orgs() override { return orgs_.Render(); }
  std::optional<submenus::KeyExpiryRender> KeyExpiry() override { return key_expiry_.Render(); }
  void ServeReminder(systray::MenuItem& reminderAction) override { key_expiry_.ServeReminder(reminderAction); }
  void HideLoadingIndicator() override { orgs_.HideLoadingIndicator(); }
  void Stop() override { orgs_.Stop(); }

 private:
  // The callback holds the reconciler by reference and tags each render with the sub-menu it
  // belongs to.
  static submenus::ApplyRender ApplyTo(Reconciler& menu, SubMenu which) {
    return [&menu, which](const submenus::SubMenuRender& render) { menu.Apply(which, render); };
  }

  KeyExpiryManager key_expiry_;
  OrgManager orgs_;
  ExitNodeManager exit_nodes_;
  // Outlives the launchers, which report to it.
  launch::FailureNotifier launch_failures_;
  ResourceManager resources_;
};

}  // namespace

std::string ServiceSocketPath() {
  const char* path = std::getenv(kServiceSocketVariable);
  // An unset variable and an empty one both fall back to the default socket path.
  return path != nullptr && *path != '\0' ? std::string(path) : std::string(service::kDefaultSocketPath);
}

Options OptionsFromEnvironment() {
  Options options;
  if (const char* text = std::getenv(kRefreshIntervalVariable); text != nullptr) {
    char* end = nullptr;
    const long long ms = std::strtoll(text, &end, 10);
    // Only a whole base-10 number above zero is taken: "250" gives 250 ms, while "250ms", "" or
    // "0" keep the default.
    if (end != text && *end == '\0' && ms > 0) options.refreshInterval = std::chrono::milliseconds(ms);
  }
  return options;
}

std::unique_ptr<Shell> New(logs::Logger& logger, const versions::Manager& versions,
                           gui::GuiClientConnection guiClientConnection, systray::Tray& platform, Options options) {
  Parts parts;
  parts.logger = &logger;
  parts.versions = &versions;

  auto icons = icon::LoadIcons();
  if (!icons) logger.Error("failed to load icons", {logs::Err(icons.error())});
  // After a failed load the tray gets default-constructed icons rather than a null pointer, so
  // later dereferences stay valid.
  parts.icons = std::make_shared<const icon::Icons>(icons ? std::move(*icons) : icon::Icons{});

  settings::ReadResult read = settings::Read();
  if (read.error) logger.Error("failed to read preference", {logs::Err(*read.error)});
  parts.preferences = std::move(read.data);

  parts.service = std::make_unique<service::QuorvelServiceImpl>(ServiceSocketPath());
  parts.appState = viewmodel::NewAppState(logger, *parts.service);
  parts.deviceState = viewmodel::NewDeviceState(logger, *parts.service);
  parts.requests = std::make_unique<TrayRequestQueue>();
  parts.gui = std::move(guiClientConnection);
  // The glance writes its title and text to the tray tooltip through platform.
  parts.glance = std::make_shared<glance::Glance>(
      [&platform](std::string_view title, std::string_view text) { platform.SetTooltip(title, text); }, *parts.appState,
      *parts.deviceState, parts.gui.Client, logger);
  parts.vpnCommands = std::make_shared<submenus::VpnCommandsLink>();
  parts.menu = std::make_unique<Reconciler>(platform);
  // Built after every part it takes a reference to: icons, both states, requests, menu, glance and
  // VPN commands.
  parts.subMenus =
      std::make_unique<Managers>(logger, *parts.service, *parts.gui.Client, *parts.icons, *parts.appState,
                                 *parts.deviceState, *parts.requests, *parts.menu, *parts.glance, *parts.vpnCommands);
  parts.clientTokenValid = [] { return cloud::ValidateAndReturnClientToken().valid; };
  return std::make_unique<Shell>(platform, std::move(parts), std::move(options));
}

}  // namespace quorvel::shell
