/*
 * Database family: Open connects straight through the saved client when the resource has one, and
 * otherwise opens the portal; OpenWith asks the GUI for a window prefilled with the saved database
 * name and client.
 */
#include "internal/launch/clients/launcher.h"
#include "internal/settings/socket_preference.h"
#include "internal/launch/families.h"
#include "internal/launch/steps.h"

namespace quorvel::launch {
namespace {

// Preselected in the window when nothing is saved for the resource.
constexpr const char* kDefaultDatabaseClient = "client-portal";

}  // namespace

void Database::Open(service::Service resource) {
  auto preference = settings::FindPreference(resource.Name, resource.Type);
  // A saved preference with an empty client counts as none and goes to the portal.
  if (preference && !preference->DatabaseClient.empty()) {
    // Client programs reach the resource by its name, never by its DNS name or an address.
    auto connected = launch::clients::Launcher{}.ConnectToDatabase(
        resource.Name, resource.Name, static_cast<int>(resource.Port()), preference->DatabaseName,
        preference->DatabaseClient, resource.UpstreamType);
    // A failed connect is logged and reported, but it does not fall back to the portal.
    if (!connected) {
      logger_.Error("failed to connect to database", {logs::Err(connected.error())});
      report_.Failed(resource.Name, connected.error(), preference->DatabaseClient);
    }
  } else {
    openInPortal(resource);
  }
  // Runs after either branch, including after a failed connect.
  tray_.RefreshResources();
}

void Database::OpenWith(service::Service resource) {
  auto preference = settings::FindPreference(resource.Name, resource.Type);
  protos::OpenRequest request;
  request.set_url("service");
  protos::ServiceMetadata& metadata = *request.mutable_service_metadata();
  metadata = serviceMetadata(resource);
  // Without a preference, the window gets no database name and preselects the default client.
  metadata.set_database_name(preference ? preference->DatabaseName : "");
  metadata.set_database_client(preference ? preference->DatabaseClient : kDefaultDatabaseClient);
  request.set_current_org(app_state_.CurrentOrg());
  askForWindow(logger_, gui_client_, request, "failed to open resource window", resource.Name);
}

// The reporter is wrapped so that this family can report failures.
std::unique_ptr<Launcher> NewDatabase(logs::Logger& logger, gui::GUIClient& guiClient, viewmodel::AppState& appState,
                                      gui::TrayRequests& tray, FailureReporter report) {
  return std::make_unique<Database>(logger, guiClient, appState, tray, FailureReport(std::move(report)));
}

}  // namespace quorvel::launch
