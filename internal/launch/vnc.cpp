/*
 * Launches VNC resources. Open uses the viewer saved for the resource when one exists and
 * otherwise opens the web portal, then asks the tray to refresh its resources. OpenWith asks the
 * GUI for the resource window with the saved viewer preselected.
 */
#include "internal/launch/clients/launcher.h"
#include "internal/settings/socket_preference.h"
#include "internal/launch/families.h"
#include "internal/launch/steps.h"

namespace quorvel::launch {

void VNC::Open(service::Service resource) {
  // Looked up by the resource's own type here, while OpenWith looks up by UpstreamType.
  auto preference = settings::FindPreference(resource.Name, resource.Type);
  if (preference && !preference->VncClient.empty()) {
    // Blocks until the user closes the viewer; the refresh follows afterwards.
    if (auto connected = launch::clients::Launcher{}.ConnectToVNC(resource.Name, preference->VncClient); !connected) {
      logger_.Error("failed to connect to VNC", {logs::Err(connected.error())});
      // The failure report names the viewer that failed along with the resource.
      report_.Failed(resource.Name, connected.error(), preference->VncClient);
    }
  } else {
    openInPortal(resource);
  }
  // The refresh runs on every path, including after a failed connection.
  tray_.RefreshResources();
}

void VNC::OpenWith(service::Service resource) {
  // Looked up by the upstream type: only a resource whose upstream is VNC has a viewer to preselect.
  auto preference = settings::FindPreference(resource.Name, resource.UpstreamType);
  protos::OpenRequest request;
  request.set_url("service");
  protos::ServiceMetadata& metadata = *request.mutable_service_metadata();
  metadata = serviceMetadata(resource);
  metadata.set_vnc_client(preference ? preference->VncClient : "");
  request.set_current_org(app_state_.CurrentOrg());
  askForWindow(logger_, gui_client_, request, "failed to open resource window", resource.Name);
}

std::unique_ptr<Launcher> NewVNC(logs::Logger& logger, gui::GUIClient& guiClient, viewmodel::AppState& appState,
                                 gui::TrayRequests& tray, FailureReporter report) {
  return std::make_unique<VNC>(logger, guiClient, appState, tray, FailureReport(std::move(report)));
}

}  // namespace quorvel::launch
