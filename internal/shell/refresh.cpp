// Keeping the menu up to date: the first fetches, the GUI's requests, the sign-in check shortly
// after start, and the refresh loop (the service never tells the tray about changes), which also
// runs a pass at once when the computer wakes up or its network comes back.

#include <utility>

#include "internal/gui/add_organization_payload.h"
#include "internal/shell/shell.h"
#include "internal/shell/tick_schedule.h"
#include "lib/wake/wake.h"

namespace quorvel::shell {

using viewmodel::OnChange;
using viewmodel::OnCompleted;

// The statuses of the view state's fetches are dropped here on purpose: a fetch logs its own
// failure and still runs OnCompleted, so the menu renders what it held; there is nothing to add.

void Shell::startFirstFetches() {
  const Entries& e = entries_;
  (void)device_state_.Fetch({OnCompleted([this, &e] {
    sub_menus_.RenderResources(e.resources);
    sub_menus_.RenderExitNodes(e.exitNodes);
  })});
  (void)app_state_.FetchOrgs({OnCompleted([this, &e] { sub_menus_.RenderOrgs(e.orgs); })});
  (void)app_state_.FetchExitNode({OnCompleted([this, &e] { sub_menus_.MarkActiveExitNode(e.exitNodes); })});
  (void)app_state_.FetchKeyExpiry({OnCompleted(
      [this, &e] { sub_menus_.RenderKeyExpiry(e.keyExpiryReminder, e.keyExpiryReminderAction, e.profileEmail); })});
}

void Shell::serveRequests() {
  parts_.requests->Serve({.refresh_resources = [this] { onRefreshResources(); },
                          .add_organization = [this](const std::string& payload) { onAddOrganization(payload); }});
}

void Shell::onRefreshResources() {
  (void)device_state_.Fetch({OnCompleted([this] { sub_menus_.RenderResources(entries_.resources); })});
}

void Shell::onAddOrganization(const std::string& text) {
  // The toggle at the end means what a click would have meant as the GUI asked.
  const bool connect = !toggle_on_;
  auto payload = gui::DecodePayloadAddOrganization(text);
  if (!payload) {
    logger_.Error("failed to unmarshal payload", {logs::Err(payload.error())});
    return;
  }
  if (auto added = service_.AddOrg({.Token = payload->Token}); !added) {
    logger_.Error("failed to add organization", {logs::Err(added.error())});
    return;
  }
  app_state_.SetCurrentOrg(payload->OrgSubdomain);
  entries_.orgs->SetTitle(payload->OrgSubdomain);

  if (!pause(options_.addOrganizationPause)) return;
  if (programToggle(connect, stop_.get_token()) != CommandLane::Outcome::kDone) return;

  if (auto closed = parts_.gui.Client->Close({}); !closed) {
    logger_.Error("failed to close add org window", {logs::Err(closed.error())});
  }
}

void Shell::signInCheck() {
  if (!pause(options_.signInCheckDelay)) return;
  if (NeedsAuth() && app_state_.BackgroundServiceRunning()) openLoginForPendingConnection();
}

void Shell::refreshLoop() {
  TickSchedule schedule(TickSchedule::Clock::now(), options_.refreshInterval);
  while (waitForPass(schedule)) {
    schedule.PassStarted(TickSchedule::Clock::now());
    refreshPass();
    schedule.PassEnded(TickSchedule::Clock::now());
  }
}

bool Shell::waitForPass(TickSchedule& schedule) {
  const std::stop_token stop = stop_.get_token();
  std::unique_lock lock(refresh_mu_);
  const auto due = schedule.NextDue();
  if (due > TickSchedule::Clock::now()) refresh_wake_.wait_until(lock, stop, due, [this] { return wake_requested_; });
  if (stop.stop_requested()) return false;
  if (std::exchange(wake_requested_, false)) schedule.Wake();
  return true;
}

void Shell::requestRefresh() {
  {
    std::lock_guard lock(refresh_mu_);
    wake_requested_ = true;
  }
  refresh_wake_.notify_all();
}

void Shell::startWakeWatch() {
  if (!options_.wakeBus) return;
  std::lock_guard lock(wake_mu_);
  if (wake_closed_) return;
  wake_ = std::make_unique<wake::Watcher>(wake::Options{
      .busAddress = *options_.wakeBus,
      .onWake =
          [this](wake::Cause cause) {
            requestRefresh();
            logger_.Info("refreshing after wake", {logs::String("cause", wake::Describe(cause))});
          },
      .unavailable =
          [this](std::string_view reason) {
            logger_.Info("wake signals unavailable", {logs::String("reason", reason)});
          },
  });
}

void Shell::stopWakeWatch() {
  std::unique_ptr<wake::Watcher> watcher;
  {
    std::lock_guard lock(wake_mu_);
    wake_closed_ = true;
    watcher = std::move(wake_);
  }
  // Ends its thread: no wake reaches the tray after this.
  watcher.reset();
}

void Shell::refreshPass() {
  // The version first: with the service down the fetches would only fail, each with a line of its
  // own; the sections below bring the menu to the service-down form from what this check stored.
  checkBackgroundService();
  if (app_state_.BackgroundServiceRunning()) fetchChanges();
  updateAuthSection();
  checkVPNStatus();
  updateGlance();
  if (options_.afterRefreshPass) options_.afterRefreshPass();
}

void Shell::fetchChanges() {
  const Entries& e = entries_;
  (void)device_state_.Fetch({OnChange([this, &e] {
    logger_.Info("device state changed");
    sub_menus_.RenderExitNodes(e.exitNodes);
    sub_menus_.RenderResources(e.resources);
  })});
  (void)app_state_.FetchOrgs({OnChange([this, &e] {
    logger_.Info("orgs changed");
    sub_menus_.RenderOrgs(e.orgs);
  })});
  (void)app_state_.FetchExitNode({OnChange([this, &e] {
    logger_.Info("exit node changed");
    sub_menus_.MarkActiveExitNode(e.exitNodes);
  })});
  (void)app_state_.FetchKeyExpiry({OnChange([this, &e] {
    logger_.Info("key expiry changed");
    sub_menus_.RenderKeyExpiry(e.keyExpiryReminder, e.keyExpiryReminderAction, e.profileEmail);
  })});
}

}  // namespace quorvel::shell
