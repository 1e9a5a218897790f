// Whether the service runs, whether the VPN is up, and the two forms of the menu's top.

#include "internal/shell/shell.h"

namespace quorvel::shell {

ServiceCheck Shell::readService() {
  ServiceCheck check;
  if (service_checked_.exchange(true)) check.held = app_state_.BackgroundServiceRunning();
  auto version = service_.Version();
  if (!version) logger_.Error("failed to get version", {logs::Err(version.error())});
  check.answered = version.has_value();
  check.running = version && !version->Version.empty();
  app_state_.SetBackgroundServiceRunning(check.running);
  return check;
}

Connection Shell::readConnection() {
  Connection c{.serviceRunning = app_state_.BackgroundServiceRunning(),
               .preventBackgroundUpdates = app_state_.PreventBackgroundUpdates()};
  if (!c.serviceRunning || c.preventBackgroundUpdates) return c;
  auto running = service_.VpnStatus();
  if (!running) {
    logger_.Error("failed to get VPN status", {logs::Err(running.error())});
    return c;
  }
  c.vpnRunning = *running;
  c.vpnConnected = app_state_.VPNConnected();
  return c;
}

void Shell::checkVPNStatus() {
  (void)commands_.RunUnlessBusy([this] { updateVPNStatus(); });
}

void Shell::updateVPNStatus() {
  const Connection connection = readConnection();
  const VpnChange change = VpnChangeFor(connection);
  if (change == VpnChange::kNone) return;
  apply(Rows({.connection = connection}));
  if (change == VpnChange::kShowDisconnected) {
    finishDisconnected();
    return;
  }
  // Brought up outside the tray.
  app_state_.SetVPNConnected(true);
  setTrayIcon();
  activateVPN();
}

void Shell::finishDisconnected() {
  showDevice(std::nullopt);
  app_state_.SetVPNConnected(false);
  setTrayIcon();
  hideConnectionMenus();
}

void Shell::toggleVPN(const std::string& command) {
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

void Shell::activateVPN() {
  app_state_.SetPreventBackgroundUpdates(true);
  apply({.vpnToggle = {.checked = true}});
  logger_.Info("Starting VPN...");
  toggleVPN("start");

  apply(ToggleRows(true));
  app_state_.SetVPNConnected(true);
  setTrayIcon();

  // The tunnel's services appear a moment after it starts.
  for (int attempt = 0; attempt < options_.connectAttempts; ++attempt) {
    device_state_.SetForceUpdate(true);
    // A failed fetch is logged by the state and counts as one more attempt without services.
    (void)device_state_.Fetch({viewmodel::OnCompleted([this] { device_state_.SetForceUpdate(false); })});
    if (!device_state_.Resources().empty() || !device_state_.ExitNodes().empty()) break;
    if (!pause(options_.connectPause)) break;
  }

  const auto state = device_state_.State();
  // A failed fetch is logged by the state; the menus keep what they show until the next pass.
  (void)app_state_.FetchOrgs();
  (void)app_state_.FetchExitNode();
  {
    // The connected menu reaches the desktop as one update.
    systray::UpdateHold hold = menu_.Hold();
    showDevice(state ? state->SelfIPv4 : std::string());
    renderResources();
    renderExitNodes();
    renderOrgs();
    markActiveExitNode();
  }
  app_state_.SetPreventBackgroundUpdates(false);
  sub_menus_.HideLoadingIndicator();
}

}  // namespace quorvel::shell
