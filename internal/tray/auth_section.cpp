// The sign-in section: who is signed in, and whether the device must sign in (again).

#include <chrono>

#include "internal/tray/tray.h"

namespace quorvel::tray {

namespace {

// An empty e-mail, or the service's "Unknown", means nobody is signed in.
bool ProfileAvailable(const api::ProfileResponse& profile) {
  return !profile.ProfileEmail.empty() && profile.ProfileEmail != "Unknown";
}

}  // namespace

Result<api::ProfileResponse> Tray::getQuorvelProfile() {
  if (parts_.service == nullptr) return Fail("quorvelService is nil");
  auto profile = service_.Profile();
  if (!profile) {
    logger_.Error("failed to get profile", {logs::Err(profile.error())});
    return std::unexpected(profile.error());
  }
  return profile;
}

bool Tray::NeedsAuth() {
  auto state = service_.State();
  if (!state) {
    logger_.Error("failed to get state", {logs::Err(state.error())});
    return true;
  }
  if (!state->Key.ExpiresAt) return true;
  return std::chrono::system_clock::now() > *state->Key.ExpiresAt;
}

void Tray::updateAuthSection() {
  const Entries& e = entries_;
  if (!appState_.BackgroundServiceRunning()) {
    e.loginButton->Hide();
    e.profileName->Hide();
    e.profileEmail->Hide();
    e.orgs->Hide();
    appState_.SetProfileAvailable(false);
    return;
  }

  auto profile = getQuorvelProfile();
  if (!profile) {
    logger_.Error("failed to get profile", {logs::Err(profile.error())});
    e.loginButton->Show();
    e.profileName->SetTitle("Needs auth");
    e.profileEmail->Hide();
    e.orgs->Hide();
    return;
  }

  const bool available = ProfileAvailable(*profile);
  const bool changed = available != appState_.ProfileAvailable() || profile->ProfileEmail != appState_.ProfileEmail();
  if (changed) {
    e.profileName->SetTitle(profile->ProfileName);
    e.profileEmail->SetTitle(profile->ProfileEmail);
    e.loginButton->Hide();
    e.profileEmail->Show();
    e.profileName->Show();
    e.profileName->Enable();
    e.orgs->Show();
    // A connection that waited for sign-in is made only for a signed-in user, not for any change
    // of the profile (an e-mail turning from "" to "Unknown" is a change too).
    if (available && appState_.PendingVPNConnection()) {
      appState_.SetPendingVPNConnection(false);
      activateVPN();
      if (auto closed = parts_.gui.Client->Close({}); !closed) {
        logger_.Error("failed to close login window", {logs::Err(closed.error())});
      }
    }
    appState_.SetProfileAvailable(available);
    appState_.SetProfileEmail(profile->ProfileEmail);
    subMenus_.RenderKeyExpiry(e.keyExpiryReminder, e.keyExpiryReminderAction, e.profileEmail);
  }

  if (parts_.clientTokenValid()) return;
  if (!NeedsAuth()) return;
  showSignInNeeded();
}

void Tray::showSignInNeeded() {
  entries_.loginButton->Show();
  entries_.profileName->SetTitle("Needs auth");
  entries_.profileName->Disable();
  entries_.profileEmail->Hide();
  entries_.orgs->Hide();
}

}  // namespace quorvel::tray
