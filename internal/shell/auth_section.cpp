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

SignIn Shell::readSignIn() {
  SignIn signIn{.serviceRunning = app_state_.BackgroundServiceRunning(),
                .heldAvailable = app_state_.ProfileAvailable(),
                .heldEmail = app_state_.ProfileEmail()};
  if (!signIn.serviceRunning) return signIn;
  auto profile = getQuorvelProfile();
  if (!profile) {
    logger_.Error("failed to get profile", {logs::Err(profile.error())});
    return signIn;
  }
  signIn.profile = std::move(*profile);
  signIn.signInNeeded = !parts_.clientTokenValid() && keyNeedsSignIn();
  return signIn;
}

bool Shell::takeSignIn(const SignIn& signIn) {
  if (!signIn.serviceRunning) {
    app_state_.SetProfileAvailable(false);
    return false;
  }
  if (!ProfileChanged(signIn)) return false;
  const bool available = ProfileAvailable(*signIn.profile);
  // A connection that waited for sign-in is made only for a signed-in user, not for any change of
  // the profile (an e-mail turning from "" to "Unknown" is a change too).
  const bool connect = available && app_state_.PendingVPNConnection();
  if (connect) app_state_.SetPendingVPNConnection(false);
  app_state_.SetProfileAvailable(available);
  app_state_.SetProfileEmail(signIn.profile->ProfileEmail);
  renderKeyExpiry();
  return connect;
}

void Shell::connectAfterSignIn() {
  (void)commands_.Run([this] { activateVPN(); }, stop_.get_token());
  if (auto closed = parts_.gui.Client->Close({}); !closed) {
    logger_.Error("failed to close login window", {logs::Err(closed.error())});
  }
}

}  // namespace quorvel::shell
