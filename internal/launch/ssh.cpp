/*
 * Opens an SSH resource in a terminal when its socket preference names a client, else in the web
 * client portal, and refreshes the tray either way. OpenWith instead asks the GUI for the service
 * window, showing the saved or default client and user name.
 */
#include "internal/settings/socket_preference.h"
#include "internal/launch/families.h"
#include "internal/launch/steps.h"
#include "internal/launch/terminal/terminal.h"

namespace quorvel::launch {
namespace {

// Preselected in the window when nothing is saved for the resource.
constexpr const char* kDefaultSSHClient = "terminal";
constexpr const char* kDefaultSSHUsername = "root";

}  // namespace

void SSH::Open(service::Service resource) {
  auto preference = settings::FindPreference(resource.Name, resource.Type);
  if (preference && !preference->SshClient.empty()) {
    // OpenSSHTerminal also logs its own failure, so a failed start leaves two error entries; on
    // success it saves the preference again with the terminal client.
    if (auto opened = launch::terminal::OpenSSHTerminal(resource, preference->Username, logger_); !opened) {
      logger_.Error("failed to open ssh terminal", {logs::Err(opened.error())});
      report_.Failed(resource.Name, opened.error(), "ssh");
    }
  } else {
    openInPortal(resource);
  }
  tray_.RefreshResources();
}

void SSH::OpenWith(service::Service resource) {
  auto preference = settings::FindPreference(resource.Name, resource.Type);
  protos::OpenRequest request;
  request.set_url("service");
  protos::ServiceMetadata& metadata = *request.mutable_service_metadata();
  metadata = serviceMetadata(resource);
  metadata.set_ssh_client(preference ? preference->SshClient : kDefaultSSHClient);
  // A saved preference sends its user name even when empty; root is used only when nothing is
  // saved.
  metadata.set_ssh_username(preference ? preference->Username : kDefaultSSHUsername);
  request.set_current_org(app_state_.CurrentOrg());
  askForWindow(logger_, gui_client_, request, "failed to open resource window", resource.Name);
}

std::unique_ptr<Launcher> NewSSH(logs::Logger& logger, gui::GUIClient& guiClient, viewmodel::AppState& appState,
                                 gui::TrayRequests& tray, FailureReporter report) {
  return std::make_unique<SSH>(logger, guiClient, appState, tray, FailureReport(std::move(report)));
}

}  // namespace quorvel::launch
