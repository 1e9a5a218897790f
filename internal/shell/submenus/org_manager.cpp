/*
 * Serves the Organization sub-menu. Render reads the current organization and the list from
 * AppState, builds the rows with OrgMenu, and supplies a serve callback that binds each entry's
 * clicks to a handler. The handlers run on the menu's lanes. A switch shows the loading indicator,
 * stops the VPN, asks the service to switch, updates AppState, pushes the new title and check
 * through options_.apply, pauses and then connects. A log-out stops the VPN only for the current
 * organization. Every wait shares stopping_, so Stop, which the destructor also calls, cuts pauses
 * and VPN waits short.
 */
#include "internal/shell/submenus/org_manager.h"

#include <condition_variable>
#include <mutex>
#include <utility>

#include "internal/shell/submenus/gui_requests.h"
#include "internal/shell/submenus/rows.h"

namespace quorvel::shell {

using namespace submenus;

OrgManager::OrgManager(logs::Logger& logger, service::QuorvelService& quorvelService, gui::GUIClient& guiClient,
                       viewmodel::AppState& appState, viewmodel::DeviceState& deviceState, submenus::VpnCommands& vpn,
                       Options options)
    : logger_(logger),
      quorvel_service_(quorvelService),
      gui_client_(guiClient),
      app_state_(appState),
      device_state_(deviceState),
      vpn_(vpn),
      options_(std::move(options)) {}

OrgManager::~OrgManager() { Stop(); }

void OrgManager::Stop() { stopping_.request_stop(); }

SubMenuRender OrgManager::Render() {
  const std::string current = app_state_.CurrentOrg();
  // The list sits in a shared_ptr held by the serve lambda, so row.item always indexes the same
  // list the rows were built from, even if AppState's list changes before serving.
  auto orgs = std::make_shared<const std::vector<std::string>>(app_state_.OrgsList());
  return {
      .parent = {.title = OrgsTitle(current)},
      .rows = OrgMenu(*orgs, current),
      .serving =
          {
              .serve =
                  [this, orgs](SubMenuEntry& entry, const MenuRow& row) {
                    // The Add Organization row is recognised by its item index; it is served on
                    // its own item and has no children.
                    if (row.item == kAddOrganizationItem) {
                      entry.Serve(*entry.item, [this] { handleAddOrgClick(); });
                      return;
                    }
                    // Each has a lane of its own: a log-out may start while a switch pauses.
                    const std::string& org = (*orgs)[row.item];
                    // Child 0 gets the switch and child 1 the log-out; at() throws if the entry
                    // has fewer children.
                    entry.Serve(*entry.children.at(0), [this, org] { handleSwitchOrgClick(org); });
                    entry.Serve(*entry.children.at(1), [this, org] { handleLogOutClick(org); });
                  },
              // An entry is one organization by its name, which its key holds.
              .update = [](SubMenuEntry&, const MenuRow&) { return true; },
          },
  };
}

void OrgManager::HideLoadingIndicator() { submenus::HideLoadingIndicator(logger_, gui_client_); }

void OrgManager::showLoadingIndicator(const std::string& message) {
  ShowLoadingIndicator(logger_, gui_client_, message);
}

void OrgManager::handleAddOrgClick() {
  protos::OpenRequest request;
  request.set_url(AddOrgDialog(app_state_.CurrentOrg(), app_state_.OrgsList()));
  // Only the log texts depend on which dialog the URL names; the request is sent the same way
  // either way.
  const bool migration = request.url() == "migrate_state";
  logger_.Info(migration ? "Opening migration dialog" : "Opening add organization dialog");
  // A failed open is only logged; nothing is shown to the user.
  if (auto opened = gui_client_.Open(request); !opened) {
    logger_.Error(migration ? "failed to open migration dialog" : "failed to open add organization dialog",
                  {logs::Err(opened.error())});
  }
}

void OrgManager::handleSwitchOrgClick(const std::string& org) {
  logger_.Info("Switching to organization", {logs::String("org", org)});
  // The indicator opens before the VPN stop, so it stays up through the stop, the service call and
  // the pause.
  showLoadingIndicator("Switching to " + org + "...");
  stopVPNFirst(org);
  // A refusal is logged but does not end the switch: AppState still moves to the new organization
  // and the VPN is still started.
  if (auto switched = quorvel_service_.SwitchOrg(service::PayloadOrg{org}); !switched) {
    logger_.Error("failed to switch organization", {logs::String("org", org), logs::Err(switched.error())});
  }
  app_state_.SetCurrentOrg(org);
  // Only the entry whose key equals OrgKey(org) ends up checked and every other checkbox is
  // unchecked, so two organizations are never checked at once.
  if (options_.apply) {
    options_.apply({.parent = {.title = OrgsTitle(org)},
                    .check = [marked = OrgKey(org)](std::string_view key) { return key == marked; }});
  }
  // After Stop the pause returns early, and Connect receives an already stopped token.
  pause(options_.switchPause);
  // Always ends in a connection attempt for the new organization (whose end closes the loading
  // indicator).
  vpn_.Connect(stopping_.get_token());
}

void OrgManager::handleLogOutClick(const std::string& org) {
  logger_.Info("Logging out from organization", {logs::String("org", org)});
  showLoadingIndicator("Logging out from " + org + "...");
  // Logging out of another organization leaves a running VPN alone.
  if (org == app_state_.CurrentOrg()) stopVPNFirst(org);
  if (auto loggedOut = quorvel_service_.LogOutOrg(service::PayloadOrg{org}); !loggedOut) {
    logger_.Error("failed to log out from organization", {logs::String("org", org), logs::Err(loggedOut.error())});
  }
  // Unlike a switch, nothing later closes the indicator, so it is closed here after the pause.
  pause(options_.logOutPause);
  HideLoadingIndicator();
}

void OrgManager::stopVPNFirst(const std::string& org) {
  // Bounded: a stop that hangs on the service must not hold the switch for good.
  if (!vpn_.StopIfConnected(stopping_.get_token())) {
    logger_.Error("failed to wait for the VPN to stop",
                  {logs::String("org", org), logs::String("error", "the VPN stop is still running")});
  }
}

void OrgManager::pause(std::chrono::milliseconds duration) {
  std::mutex mu;
  std::condition_variable_any wake;
  std::unique_lock lock(mu);
  // The predicate is always false and nothing notifies wake, so the wait ends only on timeout or
  // when the stop token's callback wakes it. The mutex and condition variable exist only for this
  // call.
  wake.wait_for(lock, stopping_.get_token(), duration, [] { return false; });
}

}  // namespace quorvel::shell
