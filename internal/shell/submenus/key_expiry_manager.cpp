/*
 * Shows the key-expiry reminder and the account's expiry rows, and renews access when the reminder
 * action or the Renew entry is clicked. Render turns the app state into what the menu should show.
 * ServeReminder attaches the reminder action once, on a lane of its own. Both click paths end in
 * handleReAuthClick: it signs in to the current org, hands the token to the service to
 * re-authenticate, and shows progress and the outcome in GUI windows. A failure at either step is
 * logged and reported, and the click ends there.
 */
#include "internal/shell/submenus/key_expiry_manager.h"

#include <utility>

#include "internal/shell/submenus/gui_requests.h"
#include "internal/shell/submenus/rows.h"
#include "lib/errorreport/report.h"

namespace quorvel::shell {

using namespace submenus;

KeyExpiryManager::KeyExpiryManager(logs::Logger& logger, service::QuorvelService& quorvelService,
                                   gui::GUIClient& guiClient, viewmodel::AppState& appState, LoginFunction login,
                                   Options options)
    : logger_(logger),
      quorvel_service_(quorvelService),
      gui_client_(guiClient),
      app_state_(appState),
      login_(std::move(login)),
      options_(std::move(options)) {
  // With a default in place, handleReAuthClick can call reportMessage with no check for an unset
  // function.
  if (!options_.reportMessage)
    options_.reportMessage = [](std::string_view message) { errorreport::CaptureMessage(message); };
}

// The attachment is cleared first, while its lane still exists. The lane is moved into a local, so
// it is destroyed at the end of the function, after the lock has been released.
KeyExpiryManager::~KeyExpiryManager() {
  std::shared_ptr<systray::Lane> reminderLane;
  {
    std::lock_guard lock(mu_);
    reminder_clicks_ = {};
    reminderLane = std::move(reminder_lane_);
  }
  // The lane's destructor waits for a renewal still running on it.
}

std::optional<KeyExpiryRender> KeyExpiryManager::Render() {
  // With no profile there is nothing to show, so the caller gets no render at all.
  if (!app_state_.ProfileAvailable()) return std::nullopt;
  const KeyExpiryView view = KeyExpiryRows(app_state_.KeyExpiresInOneWeek(), app_state_.KeyExpiryFormatted());
  // There is one served item, so the renew row's index is 0, and the serve handler ignores the row
  // it is given.
  constexpr std::size_t kRenewItem = 0;
  return KeyExpiryRender{
      .reminder = {.title = view.reminderTitle, .visible = view.reminderShown},
      .reminderAction = {.visible = view.reminderShown},
      .account =
          {
              .rows = std::vector<MenuRow>{
                  MenuRow{.key = "expiry", .row = Row{.title = view.expiryLine, .disabled = true}},
                  MenuRow{.key = std::string(kSeparatorKey), .row = Row{.kind = Row::Kind::kSeparator}},
                  MenuRow{.key = "renew", .row = Row{.title = std::string(kRenewYourAccess)}, .item = kRenewItem},
              },
              .serving =
                  {
                      .serve = [this](SubMenuEntry& entry,
                                      const MenuRow&) { entry.Serve(*entry.item, [this] { handleReAuthClick(); }); },
                      .update = [](SubMenuEntry&, const MenuRow&) { return true; },
                  },
          },
  };
}

void KeyExpiryManager::ServeReminder(systray::MenuItem& reminderAction) {
  std::lock_guard lock(mu_);
  // Only the first call attaches. Later calls keep the first lane, so serving the reminder on
  // every render never adds a second handler.
  if (reminder_lane_) return;
  reminder_lane_ = std::make_shared<systray::Lane>();
  reminder_clicks_ = reminder_lane_->Attach(reminderAction, [this] { handleReAuthClick(); });
}

void KeyExpiryManager::handleReAuthClick() {
  const std::string org = app_state_.CurrentOrg();
  // With no login function set, the click takes the same logged and reported failure path as a
  // failed sign-in.
  Result<std::string> token = login_ ? login_(org, true) : Fail("no sign-in available");
  if (!token) {
    logger_.Error("failed to login", {logs::String("current_org", org), logs::Err(token.error())});
    options_.reportMessage("failed to log into org (" + org + "): " + token.error().Message());
    return;
  }
  // The indicator opens only after sign-in succeeds. Both outcomes of the renewal close it, and
  // only success goes on to show the dialog.
  showLoadingIndicator("Renewing your access...");
  if (auto renewed = quorvel_service_.ReAuthKey(service::PayloadRegisterDevice{*token}); !renewed) {
    logger_.Error("failed to re-authenticate", {logs::String("current_org", org), logs::Err(renewed.error())});
    options_.reportMessage("failed to re-authenticate for org (" + org + "): " + renewed.error().Message());
    hideLoadingIndicator();
    return;
  }
  hideLoadingIndicator();
  showMessageDialog("Your access has been successfully renewed.");
}

void KeyExpiryManager::showLoadingIndicator(const std::string& message) {
  ShowLoadingIndicator(logger_, gui_client_, message);
}

void KeyExpiryManager::hideLoadingIndicator() { HideLoadingIndicator(logger_, gui_client_); }

void KeyExpiryManager::showMessageDialog(const std::string& displayText) {
  ShowMessageDialog(logger_, gui_client_, displayText);
}

}  // namespace quorvel::shell
