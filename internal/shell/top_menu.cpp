/*
 * Computes the tray's top-level menu rows from read state as plain values, with no side effects.
 * Each row field is an optional, and unset means the entry is left as it is. Rows starts from
 * all-unset rows and lays the service, sign-in and connection sections over them in that order
 * through Overlay, so a later section's set fields win. The section helpers build partial rows and
 * combine them the same way, as SignInRows does with NeedsAuthRows. InitialRows is the one form
 * with every row's title and flags set.
 */
#include "internal/shell/top_menu.h"
#include "lib/text/display_name.h"

namespace quorvel::shell {
namespace {

// Copies `from` only when it holds a value, so an unset field never clears a set one.
template <class T>
void Overlay(std::optional<T>& to, const std::optional<T>& from) {
  if (from) to = from;
}

void Overlay(TopMenuRows& to, const TopMenuRows& from) {
  // Walks all fourteen rows through kTopRows and overlays the five fields named below, one at a
  // time.
  for (TopRow TopMenuRows::*member : kTopRows) {
    TopRow& row = to.*member;
    const TopRow& over = from.*member;
    Overlay(row.title, over.title);
    Overlay(row.visible, over.visible);
    Overlay(row.enabled, over.enabled);
    Overlay(row.checked, over.checked);
    Overlay(row.subMenu, over.subMenu);
  }
}

TopRow Shown(std::string_view title) { return {.title = std::string(title), .visible = true}; }
TopRow Hidden() { return {.visible = false}; }

TopMenuRows ServiceRows(const ServiceCheck& check) {
  TopMenuRows rows;
  // Returns all-unset rows when the answered reply matches what was held. An unset `held` never
  // equals `running`, so the first check always goes on, and an unanswered check always goes on
  // whatever was held.
  if (check.answered && check.held == check.running) return rows;
  // Running empties and hides the entry; an empty version or no answer shows the not-running
  // title.
  rows.backgroundService =
      check.answered && check.running ? TopRow{.title = "", .visible = false} : Shown(kServiceNotRunning);
  return rows;
}

// Login shown, the name reads "Needs auth", e-mail and Organization hidden.
TopMenuRows NeedsAuthRows() {
  TopMenuRows rows;
  rows.loginButton = {.visible = true};
  rows.profileName = {.title = std::string(kNeedsAuth)};
  rows.profileEmail = Hidden();
  rows.orgs = Hidden();
  return rows;
}

TopMenuRows SignInRows(const SignIn& signIn) {
  TopMenuRows rows;
  // With the service down, all four sign-in entries are hidden and nothing else is decided.
  if (!signIn.serviceRunning) {
    rows.loginButton = rows.profileName = rows.profileEmail = rows.orgs = Hidden();
    return rows;
  }
  // A failed query leaves the name entry enabled: nothing says sign-in is needed.
  if (!signIn.profile) return NeedsAuthRows();
  // An unchanged profile sets none of the four rows here.
  if (ProfileChanged(signIn)) {
    rows.profileName = {.title = text::DisplayName(signIn.profile->ProfileName), .visible = true, .enabled = true};
    rows.loginButton = Hidden();
    rows.profileEmail = Shown(text::DisplayName(signIn.profile->ProfileEmail));
    rows.orgs = {.visible = true};
  }
  // Laid over the signed-in form when both apply: a changed profile that needs sign-in keeps its
  // e-mail title but hides it, and the name reads "Needs auth", disabled.
  if (signIn.signInNeeded.value_or(false)) {
    Overlay(rows, NeedsAuthRows());
    rows.profileName.enabled = false;
  }
  return rows;
}

TopMenuRows ConnectionRows(const Connection& connection) {
  switch (VpnChangeFor(connection)) {
    case VpnChange::kNone: return {};
    case VpnChange::kShowConnected: return ToggleRows(true);
    case VpnChange::kShowDisconnected: {
      TopMenuRows rows = ToggleRows(false);
      // The disconnected form also drops the device address, as DeviceRows does for an unknown
      // one.
      Overlay(rows, DeviceRows(std::nullopt));
      return rows;
    }
  }
  return {};
}

}  // namespace

TopMenuRows InitialRows() {
  const auto entry = [](std::string_view title, bool visible, bool enabled) {
    return TopRow{.title = std::string(title), .visible = visible, .enabled = enabled, .checked = false};
  };
  const auto parent = [&](std::string_view title, bool visible, bool enabled) {
    TopRow row = entry(title, visible, enabled);
    row.subMenu = true;
    return row;
  };
  return {
      .vpnToggle = entry(kClickToConnect, true, true),
      .vpnStatus = entry(kNotConnected, true, false),
      .keyExpiryReminder = entry("Loading...", false, false),
      .keyExpiryReminderAction = entry("Click here to renew your access...", false, true),
      .profileName = entry(kNeedsAuth, true, true),
      .loginButton = entry("Login", false, true),
      .profileEmail = parent(kNeedsAuth, false, true),
      .backgroundService = entry(kServiceNotRunning, false, false),
      .orgs = parent("Organization", false, true),
      .deviceInfo = entry(kThisDevice, true, false),
      .exitNodes = parent("Exit nodes", false, true),
      .resources = parent("Resources", false, true),
      .about = entry("About", true, true),
      .quit = entry("Quit", true, true),
  };
}

TopMenuRows Rows(const TopMenuState& state) {
  TopMenuRows rows;
  if (state.service) Overlay(rows, ServiceRows(*state.service));
  if (state.signIn) Overlay(rows, SignInRows(*state.signIn));
  if (state.connection) Overlay(rows, ConnectionRows(*state.connection));
  return rows;
}

bool ProfileAvailable(const service::ProfileResponse& profile) {
  return !profile.ProfileEmail.empty() && profile.ProfileEmail != "Unknown";
}

bool ProfileChanged(const SignIn& signIn) {
  if (!signIn.profile) return false;
  // Either difference counts: going from nobody to "Unknown" keeps availability false but changes
  // the e-mail, so it is a change.
  return ProfileAvailable(*signIn.profile) != signIn.heldAvailable || signIn.profile->ProfileEmail != signIn.heldEmail;
}

VpnChange VpnChangeFor(const Connection& c) {
  if (!c.serviceRunning) return VpnChange::kShowDisconnected;
  // A service that is down wins over everything. Otherwise, a connection being made, a failed
  // status query, or an answer that matches the shown form changes nothing.
  if (c.preventBackgroundUpdates || !c.vpnRunning || *c.vpnRunning == c.vpnConnected) return VpnChange::kNone;
  // The check runs between commands, never during one: the form shown is the one last asked for.
  return *c.vpnRunning ? VpnChange::kShowConnected : VpnChange::kShowDisconnected;
}

TopMenuRows ToggleRows(bool connected) {
  TopMenuRows rows;
  rows.vpnToggle = {.title = std::string(connected ? kConnectedToggle : kClickToConnect), .checked = connected};
  rows.vpnStatus = {.title = std::string(connected ? kConnected : kNotConnected)};
  return rows;
}

TopMenuRows DeviceRows(const std::optional<std::string>& address) {
  // A connection whose address is not known yet shows no address and offers nothing to copy.
  const bool known = address && !address->empty();
  TopMenuRows rows;
  rows.deviceInfo = {
      .title = known ? std::string(kThisDevice) + ": " + text::DisplayName(*address) : std::string(kThisDevice),
      .enabled = known};
  return rows;
}

bool KeyNeedsSignIn(const service::StateResponse& state, std::chrono::system_clock::time_point now) {
  if (!state.Key.ExpiresAt) return true;
  // A key that expires exactly at `now` does not yet need sign-in.
  return now > *state.Key.ExpiresAt;
}

}  // namespace quorvel::shell
