// Whether the service runs, whether the VPN is up, and the two forms of the menu's top.

#include "internal/tray/tray.h"

namespace quorvel::tray {

void Tray::checkBackgroundService() {
  const Item& entry = entries_.backgroundService;
  auto version = service_.Version();
  if (!version) {
    logger_.Error("failed to get version", {logs::Err(version.error())});
    entry->SetTitle("Service is not running");
    entry->Show();
    appState_.SetBackgroundServiceRunning(false);
    return;
  }
  const bool running = !version->Version.empty();
  if (running == appState_.BackgroundServiceRunning()) return;
  if (running) {
    entry->SetTitle("");
    entry->Hide();
  } else {
    entry->SetTitle("Service is not running");
    entry->Show();
  }
  appState_.SetBackgroundServiceRunning(running);
}

void Tray::showDisconnected() {
  entries_.vpnToggle->SetTitle("Click here to connect");
  entries_.vpnStatus->SetTitle("Not connected");
  entries_.deviceInfo->SetTitle("This device");
  entries_.deviceInfo->Disable();
  appState_.SetVPNConnected(false);
  setTrayIcon();
  subMenus_.HideResources(entries_.resources);
  subMenus_.HideExitNodes(entries_.exitNodes);
}

void Tray::updateVPNStatus() {
  if (!appState_.BackgroundServiceRunning()) {
    entries_.vpnToggle->Uncheck();
    showDisconnected();
    return;
  }
  if (appState_.PreventBackgroundUpdates()) return;

  auto running = service_.VpnStatus();
  if (!running) {
    logger_.Error("failed to get VPN status", {logs::Err(running.error())});
    return;
  }
  if (*running == appState_.VPNConnected()) return;

  if (*running) {
    // Brought up outside the tray.
    if (entries_.vpnToggle->Checked()) return;
    entries_.vpnToggle->Check();
    entries_.vpnToggle->SetTitle("Quorvel");
    entries_.vpnStatus->SetTitle("Connected");
    appState_.SetVPNConnected(true);
    setTrayIcon();
    activateVPN();
    return;
  }
  if (!entries_.vpnToggle->Checked()) return;
  entries_.vpnToggle->Uncheck();
  showDisconnected();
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
  entries_.vpnToggle->Check();
  logger_.Info("Starting VPN...");
  toggleVPN("start");

  entries_.vpnToggle->SetTitle("Quorvel");
  entries_.vpnStatus->SetTitle("Connected");
  appState_.SetVPNConnected(true);
  setTrayIcon();

  // The tunnel's services appear a moment after it starts.
  for (int attempt = 0; attempt < options_.connectAttempts; ++attempt) {
    deviceState_.SetForceUpdate(true);
    (void)deviceState_.Fetch({viewmodel::OnCompleted([this] { deviceState_.SetForceUpdate(false); })});
    if (!deviceState_.Resources().empty() || !deviceState_.ExitNodes().empty()) break;
    if (!pause(options_.connectPause)) break;
  }

  const auto state = deviceState_.State();
  entries_.deviceInfo->SetTitle("This device: " + (state ? state->SelfIPv4 : std::string()));
  entries_.deviceInfo->Enable();

  subMenus_.RenderResources(entries_.resources);
  subMenus_.RenderExitNodes(entries_.exitNodes);
  appState_.SetPreventBackgroundUpdates(false);

  (void)appState_.FetchOrgs({viewmodel::OnCompleted([this] { subMenus_.RenderOrgs(entries_.vpnToggle, entries_.orgs); })});
  (void)appState_.FetchExitNode(
      {viewmodel::OnCompleted([this] { subMenus_.MarkActiveExitNode(entries_.exitNodes); })});
  subMenus_.HideLoadingIndicator();
}

}  // namespace quorvel::tray
