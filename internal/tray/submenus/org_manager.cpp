/*
 * Builds the Organization sub-menu from the app state and carries out its three actions: opening
 * the add-organization or migration dialog, switching organization and logging out.
 * RenderMenuItems holds mu_ while it rebuilds the entries and attaches a handler to each clickable
 * item. The handlers take no lock. They reach the GUI client for the loading indicator and
 * dialogs, the service for the switch or log-out, and the VPN toggle by clicking it. Every handler
 * shares stopping_: its token goes with each toggle click and cuts short any pause once the
 * destructor requests a stop.
 */
#include "internal/tray/submenus/org_manager.h"

#include <condition_variable>
#include <mutex>
#include <utility>

#include "internal/tray/submenus/gui_requests.h"
#include "internal/tray/submenus/rows.h"

namespace quorvel::tray {

using namespace submenus;

OrgManager::OrgManager(logs::Logger& logger, api::QuorvelService& quorvelService, ipc::GUIClient& guiClient,
                       viewmodel::AppState& appState, viewmodel::DeviceState& deviceState, Options options)
    : logger_(logger),
      quorvelService_(quorvelService),
      guiClient_(guiClient),
      appState_(appState),
      deviceState_(deviceState),
      options_(std::move(options)) {}

// Requesting the stop wakes any handler waiting in pause, so it goes on at once instead of
// sleeping out switchPause or logOutPause.
OrgManager::~OrgManager() { stopping_.request_stop(); }

void OrgManager::RenderMenuItems(const std::shared_ptr<systray::MenuItem>& vpnToggleMenuItem,
                                 const std::shared_ptr<systray::MenuItem>& orgsMenuItem) {
  std::lock_guard lock(mu_);
  // The hold lives until the method returns, so every menu change of one render is made while it
  // is held.
  systray::UpdateHold hold = HoldIf(options_.holdUpdates);

  const std::string current = appState_.CurrentOrg();
  const std::vector<std::string> orgs = appState_.OrgsList();
  orgsMenuItem->SetTitle(OrgsTitle(current));

  const std::string addOrgKey(kAddOrganization);
  // With the Contains check below, the Add Organization entry and its separator are created only
  // when activeOrgs_ holds nothing under that key, so repeated renders keep one of each while the
  // organization rows are rebuilt.
  activeOrgs_.Clear(addOrgKey);
  if (!activeOrgs_.Contains(addOrgKey)) {
    SubMenuEntry entry;
    entry.item = orgsMenuItem->AddSubMenuItem(kAddOrganization);
    orgsMenuItem->AddSeparator();
    entry.Serve(*entry.item, [this] { handleAddOrgClick(); });
    activeOrgs_.Put(addOrgKey, std::move(entry));
  }

  // Example: orgs {A, B} with current A gives a checked A whose "Switch to this org" is hidden,
  // and an unchecked B that shows both children.
  for (const OrgRow& row : OrgRows(orgs, current)) {
    SubMenuEntry entry;
    entry.item = AddRow(*orgsMenuItem, row.entry);
    auto switchTo = entry.item->AddSubMenuItem(kSwitchToThisOrg);
    auto logOut = entry.item->AddSubMenuItem(kLogOut);
    if (row.current) switchTo->Hide();
    // Each has a lane of its own: a log-out may start while a switch pauses.
    entry.Serve(*switchTo, [this, vpnToggleMenuItem, orgsMenuItem, item = entry.item, org = row.org] {
      // The captured shared pointers keep the toggle, the Organization item and this row's item
      // alive while a switch runs, even if a render replaces the row meanwhile.
      handleSwitchOrgClick(vpnToggleMenuItem, orgsMenuItem, item, org);
    });
    entry.Serve(*logOut, [this, vpnToggleMenuItem, org = row.org] { handleLogOutClick(vpnToggleMenuItem, org); });
    entry.children = {std::move(switchTo), std::move(logOut)};
    activeOrgs_.Put(row.org, std::move(entry));
  }
}

void OrgManager::HideLoadingIndicator() { submenus::HideLoadingIndicator(logger_, guiClient_); }

void OrgManager::showLoadingIndicator(const std::string& message) {
  ShowLoadingIndicator(logger_, guiClient_, message);
}

void OrgManager::handleAddOrgClick() {
  protos::OpenRequest request;
  request.set_url(AddOrgDialog(appState_.CurrentOrg(), appState_.OrgsList()));
  // AddOrgDialog gives "migrate_state" only when there is no current organization and no
  // organization listed, so the log and error lines name the migration dialog then and the add
  // dialog otherwise.
  const bool migration = request.url() == "migrate_state";
  logger_.Info(migration ? "Opening migration dialog" : "Opening add organization dialog");
  if (auto opened = guiClient_.Open(request); !opened) {
    logger_.Error(migration ? "failed to open migration dialog" : "failed to open add organization dialog",
                  {logs::Err(opened.error())});
  }
}

void OrgManager::handleSwitchOrgClick(const std::shared_ptr<systray::MenuItem>& vpnToggle,
                                      const std::shared_ptr<systray::MenuItem>& orgsMenu,
                                      const std::shared_ptr<systray::MenuItem>& orgItem, const std::string& org) {
  logger_.Info("Switching to organization", {logs::String("org", org)});
  showLoadingIndicator("Switching to " + org + "...");
  // A connected VPN is stopped first, so the click at the end of this method always starts it.
  if (vpnToggle->Checked()) vpnToggle->Click(stopping_.get_token());
  // Not acted on, and no log line: the menu follows whatever the next organization fetch finds.
  (void)quorvelService_.SwitchOrg(api::PayloadOrg{org});
  // The state, the title and the check change before the service's answer is known. The previously
  // current row keeps its check until the next render.
  appState_.SetCurrentOrg(org);
  orgsMenu->SetTitle(org);
  orgItem->Check();
  pause(options_.switchPause);
  // Always ends in a connection attempt: the toggle is unchecked now, so this click starts the
  // VPN for the new organization (whose end closes the loading indicator).
  vpnToggle->Click(stopping_.get_token());
}

void OrgManager::handleLogOutClick(const std::shared_ptr<systray::MenuItem>& vpnToggle, const std::string& org) {
  logger_.Info("Logging out from organization", {logs::String("org", org)});
  showLoadingIndicator("Logging out from " + org + "...");
  if (org == appState_.CurrentOrg() && vpnToggle->Checked()) vpnToggle->Click(stopping_.get_token());
  // Not acted on, as the switch above: the next organization fetch shows what the service did.
  (void)quorvelService_.LogOutOrg(api::PayloadOrg{org});
  // Unlike the switch, no toggle click follows here, so this handler closes the loading indicator
  // itself after the pause.
  pause(options_.logOutPause);
  HideLoadingIndicator();
}

// The local mutex and condition variable exist only to reach the stop-token overload of wait_for.
// Its predicate is always false, so the call returns only when the duration ends or a stop is
// requested.
void OrgManager::pause(std::chrono::milliseconds duration) {
  std::mutex mu;
  std::condition_variable_any wake;
  std::unique_lock lock(mu);
  wake.wait_for(lock, stopping_.get_token(), duration, [] { return false; });
}

}  // namespace quorvel::tray
