// The sign-in section: who is signed in, and whether the device must sign in (again).

#include <chrono>

#include "internal/shell/shell.h"

namespace quorvel::shell {

Result<service::ProfileResponse> Shell::getQuorvelProfile() {
  if (parts_.service == nullptr) return Fail("quorvelService is nil");
  auto profile = service_.Profile();
  if (!profile) {
    logger_.Error("failed to get profile", {logs::Err(profile.error())});
    return std::unexpected(profile.error());
  }
  return profile;
}

// The shared reply: the same request, without copying every service of a large organization.
bool Shell::NeedsAuth() { return needsSignIn(service_.SharedState()); }

// Read from the reply the device state's last fetch got (this pass's, or the first fetches'), so
// that a pass asks the service for its state once.
bool Shell::keyNeedsSignIn() { return needsSignIn(device_state_.LastReply()); }

bool Shell::needsSignIn(const Result<std::shared_ptr<const service::StateResponse>>& state) {
  if (!state) {
    logger_.Error("failed to get state", {logs::Err(state.error())});
    return true;
  }
  return KeyNeedsSignIn(**state, std::chrono::system_clock::now());
}

void Shell::updateAuthSection() {
  SignIn signIn{.serviceRunning = app_state_.BackgroundServiceRunning(),
                .heldAvailable = app_state_.ProfileAvailable(),
                .heldEmail = app_state_.ProfileEmail()};
  if (!signIn.serviceRunning) {
    apply(Rows({.signIn = signIn}));
    app_state_.SetProfileAvailable(false);
    return;
  }
  auto profile = getQuorvelProfile();
  if (!profile) {
    logger_.Error("failed to get profile", {logs::Err(profile.error())});
    apply(Rows({.signIn = signIn}));
    return;
  }
  signIn.profile = std::move(*profile);
  apply(Rows({.signIn = signIn}));
  if (ProfileChanged(signIn)) profileChanged(signIn);

  signIn.signInNeeded = !parts_.clientTokenValid() && keyNeedsSignIn();
  if (*signIn.signInNeeded) apply(Rows({.signIn = signIn}));
}

void Shell::profileChanged(const SignIn& signIn) {
  const bool available = ProfileAvailable(*signIn.profile);
  // A connection that waited for sign-in is made only for a signed-in user, not for any change of
  // the profile (an e-mail turning from "" to "Unknown" is a change too).
  if (available && app_state_.PendingVPNConnection()) {
    app_state_.SetPendingVPNConnection(false);
    (void)commands_.Run([this] { activateVPN(); }, stop_.get_token());
    if (auto closed = parts_.gui.Client->Close({}); !closed) {
      logger_.Error("failed to close login window", {logs::Err(closed.error())});
    }
  }
  app_state_.SetProfileAvailable(available);
  app_state_.SetProfileEmail(signIn.profile->ProfileEmail);
  const Entries& e = entries_;
  sub_menus_.RenderKeyExpiry(e.keyExpiryReminder, e.keyExpiryReminderAction, e.profileEmail);
}

}  // namespace quorvel::shell
