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
// failure, and the menu renders what the state held; there is nothing to add.

Shell::Changes Shell::fetchEverything() {
  (void)device_state_.Fetch();
  (void)app_state_.FetchOrgs();
  (void)app_state_.FetchExitNode();
  (void)app_state_.FetchKeyExpiry();
  return {.deviceState = true, .orgs = true, .exitNode = true, .keyExpiry = true};
}

void Shell::serveRequests() {
  parts_.requests->Serve({.refresh_resources = [this] { onRefreshResources(); },
                          .add_organization = [this](const std::string& payload) { onAddOrganization(payload); }});
}

void Shell::onRefreshResources() {
  (void)device_state_.Fetch({OnCompleted([this] { renderResources(); })});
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
  apply({.orgs = {.title = payload->OrgSubdomain}});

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
  // own; the menu comes to the service-down form from what this check stored.
  const ServiceCheck service = readService();
  const Changes changes = app_state_.BackgroundServiceRunning() ? fetchChanges() : Changes{};
  show(service, changes, readSignIn());
  checkVPNStatus();
  updateGlance();
  if (options_.afterRefreshPass) options_.afterRefreshPass();
}

Shell::Changes Shell::fetchChanges() {
  Changes changes;
  (void)device_state_.Fetch({OnChange([&] {
    logger_.Info("device state changed");
    changes.deviceState = true;
  })});
  (void)app_state_.FetchOrgs({OnChange([&] {
    logger_.Info("orgs changed");
    changes.orgs = true;
  })});
  (void)app_state_.FetchExitNode({OnChange([&] {
    logger_.Info("exit node changed");
    changes.exitNode = true;
  })});
  (void)app_state_.FetchKeyExpiry({OnChange([&] {
    logger_.Info("key expiry changed");
    changes.keyExpiry = true;
  })});
  return changes;
}

void Shell::show(const ServiceCheck& service, const Changes& changes, const SignIn& signIn) {
  bool connect = false;
  {
    // Read first, then one update: a slow service never holds back what a click shows meanwhile.
    systray::UpdateHold hold = menu_.Hold();
    apply(Rows({.service = service, .signIn = signIn}));
    if (changes.deviceState) {
      renderResources();
      renderExitNodes();
    }
    if (changes.orgs) renderOrgs();
    if (changes.exitNode) markActiveExitNode();
    if (changes.keyExpiry) renderKeyExpiry();
    connect = takeSignIn(signIn);
  }
  if (connect) connectAfterSignIn();
}

}  // namespace quorvel::shell
