/*
 * Shows the key-expiry reminder, and under the profile e-mail an expiry line and a renew entry.
 * Clicking the reminder's action or the renew entry renews the device key. Entries and their click
 * lanes are made on the first render that needs them; later renders only retitle, show or hide
 * them. handleReAuthClick signs in for the current organization and hands the token to the
 * service's ReAuthKey. It reports any failure to the log and to reportMessage. mu_ guards the
 * lanes and entries.
 */
#include "internal/tray/submenus/key_expiry_manager.h"

#include <utility>

#include "internal/tray/submenus/gui_requests.h"
#include "internal/tray/submenus/rows.h"
#include "lib/errorreport/report.h"

namespace quorvel::tray {

using namespace submenus;

KeyExpiryManager::KeyExpiryManager(logs::Logger& logger, service::QuorvelService& quorvelService, gui::GUIClient& guiClient,
                                   viewmodel::AppState& appState, LoginFunction login, Options options)
    : logger_(logger),
      quorvelService_(quorvelService),
      guiClient_(guiClient),
      appState_(appState),
      login_(std::move(login)),
      options_(std::move(options)) {
  // When no reporter is given, failures go to errorreport::CaptureMessage.
  if (!options_.reportMessage)
    options_.reportMessage = [](std::string_view message) { errorreport::CaptureMessage(message); };
}

KeyExpiryManager::~KeyExpiryManager() {
  std::shared_ptr<systray::Lane> reminderLane;
  std::shared_ptr<systray::Lane> reAuthLane;
  {
    std::lock_guard lock(mu_);
    // Moved out under mu_ and destroyed when the destructor ends, after the lock is released, so
    // waiting for a running renewal never happens while mu_ is held.
    reminderLane = std::move(reminderLane_);
    reAuthLane = std::move(reAuthLane_);
  }
  // Each lane's destructor waits for a renewal still running on it.
}

void KeyExpiryManager::RenderMenuItems(const std::shared_ptr<systray::MenuItem>& reminderMenuItem,
                                       const std::shared_ptr<systray::MenuItem>& reminderActionMenuItem,
                                       const std::shared_ptr<systray::MenuItem>& profileEmailMenuItem) {
  std::lock_guard lock(mu_);
  // Without a profile nothing is changed or created, not even the expiry line.
  if (!appState_.ProfileAvailable()) return;
  systray::UpdateHold hold = HoldIf(options_.holdUpdates);

  const KeyExpiryView view = KeyExpiryRows(appState_.KeyExpiresInOneWeek(), appState_.KeyExpiryFormatted());
  reminderMenuItem->SetTitle(view.reminderTitle);
  if (view.reminderShown) {
    reminderMenuItem->Show();
    reminderActionMenuItem->Show();
    // Made the first time the reminder shows; hiding it later keeps the lane and its subscription.
    if (!reminderLane_) {
      reminderLane_ = std::make_shared<systray::Lane>();
      reminderClicks_ = reminderLane_->Attach(*reminderActionMenuItem, [this] { handleReAuthClick(); });
    }
  } else {
    reminderMenuItem->Hide();
    reminderActionMenuItem->Hide();
  }

  // Only on the first render: a disabled placeholder line plus a separator. Later renders just
  // retitle the line.
  if (!keyExpiryMenuItem_) {
    keyExpiryMenuItem_ = profileEmailMenuItem->AddSubMenuItem(kLoading);
    keyExpiryMenuItem_->Disable();
    profileEmailMenuItem->AddSeparator();
  }
  keyExpiryMenuItem_->SetTitle(view.expiryLine);

  if (!reAuthMenuItem_) {
    reAuthMenuItem_ = profileEmailMenuItem->AddSubMenuItem(kRenewYourAccess);
    reAuthLane_ = std::make_shared<systray::Lane>();
    reAuthClicks_ = reAuthLane_->Attach(*reAuthMenuItem_, [this] { handleReAuthClick(); });
  }
}

void KeyExpiryManager::handleReAuthClick() {
  const std::string org = appState_.CurrentOrg();
  // With no login function, the click fails the same way a failed sign-in does.
  Result<std::string> token = login_ ? login_(org, true) : Fail("no sign-in available");
  if (!token) {
    logger_.Error("failed to login", {logs::String("current_org", org), logs::Err(token.error())});
    options_.reportMessage("failed to log into org (" + org + "): " + token.error().Message());
    return;
  }
  // Shown only once a token exists, and hidden whether the renewal succeeds or fails.
  showLoadingIndicator("Renewing your access...");
  if (auto renewed = quorvelService_.ReAuthKey(service::PayloadRegisterDevice{*token}); !renewed) {
    logger_.Error("failed to re-authenticate", {logs::String("current_org", org), logs::Err(renewed.error())});
    options_.reportMessage("failed to re-authenticate for org (" + org + "): " + renewed.error().Message());
    hideLoadingIndicator();
    return;
  }
  hideLoadingIndicator();
  showMessageDialog("Your access has been successfully renewed.");
}

void KeyExpiryManager::showLoadingIndicator(const std::string& message) {
  ShowLoadingIndicator(logger_, guiClient_, message);
}

void KeyExpiryManager::hideLoadingIndicator() { HideLoadingIndicator(logger_, guiClient_); }

void KeyExpiryManager::showMessageDialog(const std::string& displayText) {
  ShowMessageDialog(logger_, guiClient_, displayText);
}

}  // namespace quorvel::tray
