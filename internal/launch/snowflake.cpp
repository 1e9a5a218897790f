/*
 * Opens a Snowflake resource through the local client launcher when its Snowflake preference names
 * a client, else through the GUI's service window. Open falls back to OpenWith when nothing usable
 * is saved and asks the tray to refresh in both cases. OpenWith neither refreshes nor records a
 * use.
 */
#include "internal/launch/clients/launcher.h"
#include "internal/launch/families.h"
#include "internal/settings/snowflake_preference.h"
#include "internal/launch/steps.h"

namespace quorvel::launch {
namespace {

// Preselected in the window when nothing is saved for the resource.
constexpr const char* kDefaultSnowflakeClient = "client-portal";

}  // namespace

void Snowflake::Open(service::Service resource) {
  auto preference = settings::FindSnowflakePreference(resource.Name, resource.Type);
  // A saved preference with an empty client counts as none, so the window opens instead.
  if (preference && !preference->SnowflakeClient.empty()) {
    auto opened = launch::clients::Launcher{}.OpenSnowflake(resource.Name, preference->SnowflakeWarehouse,
                                                            preference->DatabaseName, preference->SnowflakeSchema,
                                                            preference->SnowflakeRole, app_state_.OrgDetails());
    if (!opened) {
      logger_.Error("failed to connect to snowflake", {logs::Err(opened.error())});
      // Only reasons that ReasonOf knows reach the user, and the program named is always snowsql.
      report_.Failed(resource.Name, opened.error(), "snowsql");
    }
  } else {
    // Without a local client the window is the way in.
    OpenWith(resource);
  }
  // This refresh also covers the OpenWith fallback, which does not refresh on its own.
  tray_.RefreshResources();
}

void Snowflake::OpenWith(service::Service resource) {
  auto preference = settings::FindSnowflakePreference(resource.Name, resource.Type);
  protos::OpenRequest request;
  request.set_url("service");
  protos::ServiceMetadata& metadata = *request.mutable_service_metadata();
  metadata = serviceMetadata(resource);
  // This window does not describe SSH details.
  metadata.clear_has_upstream_username();
  metadata.clear_upstream_ssh_type();
  // An existing preference sends its client even when that is empty; client-portal is used only
  // when nothing is saved.
  metadata.set_snowflake_client(preference ? preference->SnowflakeClient : kDefaultSnowflakeClient);
  request.set_current_org(app_state_.CurrentOrg());
  askForWindow(logger_, gui_client_, request, "failed to open resource window", resource.Name);
}

std::unique_ptr<Launcher> NewSnowflake(logs::Logger& logger, gui::GUIClient& guiClient, viewmodel::AppState& appState,
                                       gui::TrayRequests& tray, FailureReporter report) {
  return std::make_unique<Snowflake>(logger, guiClient, appState, tray, FailureReport(std::move(report)));
}

}  // namespace quorvel::launch
