// Whether the service runs, whether the VPN is up, and the two forms of the menu's top.

#include "internal/tray/tray.h"

namespace quorvel::tray {

void Tray::checkBackgroundService() {
  ServiceCheck check;
  if (serviceChecked_.exchange(true)) check.held = appState_.BackgroundServiceRunning();
  auto version = service_.Version();
  if (!version) logger_.Error("failed to get version", {logs::Err(version.error())});
  check.answered = version.has_value();
  check.running = version && !version->Version.empty();
  apply(Rows({.service = check}));
  appState_.SetBackgroundServiceRunning(check.running);
}

Connection Tray::readConnection() {
  Connection c{.serviceRunning = appState_.BackgroundServiceRunning(),
               .preventBackgroundUpdates = appState_.PreventBackgroundUpdates()};
  if (!c.serviceRunning || c.preventBackgroundUpdates) return c;
  auto running = service_.VpnStatus();
  if (!running) {
    logger_.Error("failed to get VPN status", {logs::Err(running.error())});
    return c;
  }
  c.vpnRunning = *running;
  c.vpnConnected = appState_.VPNConnected();
  return c;
}

void Tray::checkVPNStatus() {
  (void)commands_.RunUnlessBusy([this] { updateVPNStatus(); }, stop_.get_token());
}

void Tray::updateVPNStatus() {
  const Connection connection = readConnection();
  const VpnChange change = VpnChangeFor(connection);
  if (change == VpnChange::kNone) return;
  apply(Rows({.connection = connection}));
  if (change == VpnChange::kShowDisconnected) {
    finishDisconnected();
    return;
  }
  // Brought up outside the tray.
  appState_.SetVPNConnected(true);
  setTrayIcon();
  activateVPN();
}

void Tray::finishDisconnected() {
  showDevice(std::nullopt);
  appState_.SetVPNConnected(false);
  setTrayIcon();
  subMenus_.HideResources(entries_.resources);
  subMenus_.HideExitNodes(entries_.exitNodes);
}

void Tray::toggleVPN(const std::string& command) {
  if (command != "start" && command != "stop") {
    logger_.Error("invalid VPN command", {logs::String("command", command)});
    return;
  }
  logger_.Info("toggling VPN", {logs::String("command", command)});
  if (auto updated = service_.UpdateVPNStatus({.Running = command == "start"}); !updated) {
    logger_.Error("failed to update VPN status", {logs::Err(updated.error())});
    return;
  }
  logger_.Info("VPN toggled", {logs::String("command", command)});
}

void Tray::activateVPN() {
  appState_.SetPreventBackgroundUpdates(true);
  apply({.vpnToggle = {.checked = true}});
  logger_.Info("Starting VPN...");
  toggleVPN("start");

  apply(ToggleRows(true));
  appState_.SetVPNConnected(true);
  setTrayIcon();

  // The tunnel's services appear a moment after it starts.
  for (int attempt = 0; attempt < options_.connectAttempts; ++attempt) {
    deviceState_.SetForceUpdate(true);
    // A failed fetch is logged by the state and counts as one more attempt without services.
    (void)deviceState_.Fetch({viewmodel::OnCompleted([this] { deviceState_.SetForceUpdate(false); })});
    if (!deviceState_.Resources().empty() || !deviceState_.ExitNodes().empty()) break;
    if (!pause(options_.connectPause)) break;
  }

  const auto state = deviceState_.State();
  showDevice(state ? state->SelfIPv4 : std::string());

  subMenus_.RenderResources(entries_.resources);
  subMenus_.RenderExitNodes(entries_.exitNodes);
  appState_.SetPreventBackgroundUpdates(false);

  // A failed fetch is logged by the state; the menus keep what they show until the next pass.
  (void)appState_.FetchOrgs({viewmodel::OnCompleted([this] { subMenus_.RenderOrgs(entries_.orgs); })});
  (void)appState_.FetchExitNode({viewmodel::OnCompleted([this] { subMenus_.MarkActiveExitNode(entries_.exitNodes); })});
  subMenus_.HideLoadingIndicator();
}

}  // namespace quorvel::tray
