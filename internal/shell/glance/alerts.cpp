#include "internal/shell/glance/alerts.h"

#include <utility>

#include "lib/notifications/markup.h"
#include "lib/text/display_name.h"

namespace quorvel::shell::glance {

namespace {

using notifications::Action;
using notifications::Notification;

// Keys of the notifier: each key replaces its own earlier notification.
constexpr const char* kService = "service";
constexpr const char* kConnection = "connection";
constexpr const char* kAccess = "access";
constexpr const char* kRenewal = "renewal";

constexpr std::uint8_t kNormal = 1;
constexpr std::uint8_t kCritical = 2;

// A name from outside inside a body, which servers may render as markup: shown safely, no markup.
std::string InBody(const std::string& name) { return notifications::EscapeMarkup(text::DisplayName(name)); }

Notification Make(std::string summary, std::string body, std::uint8_t urgency) {
  Notification notification{.summary = std::move(summary), .body = std::move(body)};
  notification.hints["urgency"] = urgency;
  // Lets the server find our name and icon in the installed desktop entry.
  notification.hints["desktop-entry"] = std::string("quorvel-tray");
  return notification;
}

Notification ServiceDown(bool wasConnected) {
  return Make("Quorvel service is not running",
              wasConnected ? "The background service stopped answering. The VPN is disconnected."
                           : "The background service is not answering. Connecting is not possible until it is back.",
              kCritical);
}

Notification ServiceBack() {
  return Make("Quorvel service is running again", "The background service answers again.", kNormal);
}

Notification Dropped(const std::string& org) {
  Notification notification =
      Make("Quorvel disconnected",
           (org.empty() ? std::string("The VPN connection") : "The VPN connection to " + InBody(org)) +
               " went down. Connect again from the tray menu.",
           kCritical);
  notification.hints["category"] = std::string("network.disconnected");
  return notification;
}

Notification AccessRunningOut(AccessLeft level, const std::string& text) {
  Notification notification;
  switch (level) {
    case AccessLeft::kExpired:
      notification = Make("Quorvel access has expired", "Sign in again to connect.", kCritical);
      break;
    case AccessLeft::kLastDay:
      notification = Make("Quorvel access ends within a day", text + ". Renew it from the tray menu.", kCritical);
      break;
    default:
      notification = Make("Quorvel access ends within a week", text + ". Renew it from the tray menu.", kNormal);
      break;
  }
  // The action opens the sign-in window: it says so, whatever the text asks for.
  notification.actions = {Action{.key = "default", .label = "Open sign-in"}};
  return notification;
}

Notification Renewed(const std::string& text) { return Make("Quorvel access renewed", text + ".", kNormal); }

Notification RenewalFailure() {
  return Make("Quorvel access not renewed", "The renewal did not finish. Try again from the tray menu.", kNormal);
}

bool Alerting(AccessLeft level) {
  return level == AccessLeft::kLastWeek || level == AccessLeft::kLastDay || level == AccessLeft::kExpired;
}

}  // namespace

Alerts::Alerts(notifications::ConditionNotifier& notifier, OpenWindow openWindow)
    : notifier_(notifier), open_window_(std::move(openWindow)) {}

void Alerts::Observe(const MenuState& state) {
  std::lock_guard lock(mu_);
  const bool wasConnected = last_ && last_->connected;
  observeService(state, wasConnected);
  observeConnection(state, wasConnected);
  observeAccess(state);
  last_ = state;
}

void Alerts::StopRequested() {
  std::lock_guard lock(mu_);
  stop_requested_ = true;
}

void Alerts::RenewalFailed() { notifier_.Announce(kRenewal, RenewalFailure()); }

void Alerts::CloseAll(std::chrono::milliseconds bound) { notifier_.CloseAll(bound); }

void Alerts::observeService(const MenuState& state, bool wasConnected) {
  if (!state.serviceRunning) {
    notifier_.Raise(kService, ServiceDown(wasConnected));
    return;
  }
  if (notifier_.Raised(kService)) {
    notifier_.Clear(kService);
    notifier_.Announce(kService, ServiceBack());
  }
}

void Alerts::observeConnection(const MenuState& state, bool wasConnected) {
  if (state.connected) {
    // Back: a "disconnected" still on screen would now be wrong.
    notifier_.Withdraw(kConnection);
    return;
  }
  if (!wasConnected) return;
  // A stop the user asked for is consumed by the disconnection it causes; a service that went
  // away has a notification of its own.
  if (std::exchange(stop_requested_, false) || !state.serviceRunning) return;
  notifier_.Raise(kConnection, Dropped(state.org));
}

void Alerts::observeAccess(const MenuState& state) {
  // Unknown (signed out, service away) says nothing new: a short gap must not notify again.
  if (state.accessLeft == AccessLeft::kUnknown || !state.accessExpiry) return;

  const bool renewed = last_expiry_ && last_expiry_org_ == state.org && *state.accessExpiry > *last_expiry_;
  last_expiry_ = state.accessExpiry;
  last_expiry_org_ = state.org;

  if (renewed && !Alerting(state.accessLeft)) {
    // In place of the warning, if one is shown.
    notifier_.Clear(kAccess);
    access_level_ = state.accessLeft;
    notifier_.Announce(kAccess, Renewed(state.accessText));
    return;
  }
  if (state.accessLeft != access_level_) {
    // A new step notifies anew, in place of the earlier notification; a later expiry within the
    // same step (a service restarted) does not. A step out of the warnings (another organization)
    // takes the warning away.
    if (Alerting(state.accessLeft)) {
      notifier_.Clear(kAccess);
    } else {
      notifier_.Withdraw(kAccess);
    }
    access_level_ = state.accessLeft;
  }
  if (!Alerting(state.accessLeft)) return;
  OpenWindow open = open_window_;
  notifier_.Raise(kAccess, AccessRunningOut(state.accessLeft, state.accessText), [open](const std::string& action) {
    if (action == "default" && open) open("login");
  });
}

}  // namespace quorvel::shell::glance
