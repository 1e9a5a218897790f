// The top menu's rows for each state, from tables; no bus.

#include "internal/shell/top_menu.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorvel::shell {
namespace {

// One entry's row as a line: title, then + or - for shown, enabled and checked; "." when unset.
std::string Line(const TopRow& row) {
  // Unset flags print ".", so a row that a section left alone reads "..." with no title.
  const auto flag = [](const std::optional<bool>& value, char on) -> std::string {
    if (!value) return ".";
    return *value ? std::string(1, on) : "-";
  };
  // The title is printed in quotes only when it is set, so a set but empty title shows as ''.
  return (row.title ? "'" + *row.title + "' " : std::string()) + flag(row.visible, 'v') + flag(row.enabled, 'e') +
         flag(row.checked, 'x');
}

// Every profile carries the name "Dana", which the signed-in form shows as the profile name.
service::ProfileResponse Profile(std::string email) {
  return {.ProfileImageURL = "", .ProfileName = "Dana", .ProfileEmail = std::move(email)};
}

TEST(TopMenuRows, ServiceEntryFollowsTheVersionCheckAndTheFirstCheckAlwaysCounts) {
  struct Case {
    std::string name;
    ServiceCheck check;
    std::string want;  // the service entry's row
  };
  // Without `held`, each case is a first check; "no answer" with held false still shows the entry,
  // because only an answered check can match what was held.
  const std::vector<Case> cases = {
      {"first check, running: emptied and hidden", {.answered = true, .running = true}, "'' -.."},
      {"first check, empty version", {.answered = true, .running = false}, "'Service is not running' v.."},
      {"first check, no answer", {.answered = false}, "'Service is not running' v.."},
      {"still running", {.answered = true, .running = true, .held = true}, "..."},
      {"still not running", {.answered = true, .running = false, .held = false}, "..."},
      {"stopped", {.answered = true, .running = false, .held = true}, "'Service is not running' v.."},
      {"started", {.answered = true, .running = true, .held = false}, "'' -.."},
      {"no answer again: shown whatever was held", {.answered = false, .held = false}, "'Service is not running' v.."},
  };
  for (const auto& c : cases) {
    const TopMenuRows rows = Rows({.service = c.check});
    EXPECT_EQ(Line(rows.backgroundService), c.want) << c.name;
    // Clearing the service entry and comparing the rest with all-unset rows proves that no other
    // row was touched.
    TopMenuRows others = rows;
    others.backgroundService = {};
    EXPECT_EQ(others, TopMenuRows{}) << c.name << ": only the service entry";
  }
}

TEST(TopMenuRows, SignInSectionForms) {
  struct Case {
    std::string name;
    SignIn signIn;
    std::vector<std::string> want;  // profile name, Login, e-mail, Organization
  };
  // The tray already shows this profile as available with this e-mail; the cases change only the
  // profile that was read and `signInNeeded`.
  const SignIn held{.serviceRunning = true, .heldAvailable = true, .heldEmail = "dana@acme.example"};
  // Sets the profile only when an e-mail is given, so std::nullopt makes a failed profile query.
  const auto with = [&](SignIn s, std::optional<std::string> email, std::optional<bool> needed = {}) {
    if (email) s.profile = Profile(*email);
    s.signInNeeded = needed;
    return s;
  };
  // Worked example, new e-mail with sign-in needed: the name is first Dana, visible and enabled;
  // NeedsAuthRows retitles it, and the enabled flag is then cleared, giving 'Needs auth' v-. The
  // e-mail keeps its title but is hidden.
  const std::vector<Case> cases = {
      {"service down: all four hidden", SignIn{.serviceRunning = false}, {"-..", "-..", "-..", "-.."}},
      {"profile query failed: Login and Needs auth, name left enabled",
       with(held, std::nullopt),
       {"'Needs auth' ...", "v..", "-..", "-.."}},
      {"unchanged profile, no sign-in needed: nothing",
       with(held, "dana@acme.example", false),
       {"...", "...", "...", "..."}},
      {"new e-mail: signed-in form",
       with(held, "lee@acme.example"),
       {"'Dana' ve.", "-..", "'lee@acme.example' v..", "v.."}},
      {"from nobody to Unknown is a change too",
       with(SignIn{.serviceRunning = true}, "Unknown"),
       {"'Dana' ve.", "-..", "'Unknown' v..", "v.."}},
      {"unchanged profile, sign-in needed: name disabled",
       with(held, "dana@acme.example", true),
       {"'Needs auth' .-.", "v..", "-..", "-.."}},
      {"changed profile, sign-in needed: the sign-in form wins",
       with(held, "lee@acme.example", true),
       {"'Needs auth' v-.", "v..", "'lee@acme.example' -..", "-.."}},
  };
  for (const auto& c : cases) {
    const TopMenuRows rows = Rows({.signIn = c.signIn});
    EXPECT_EQ((std::vector<std::string>{Line(rows.profileName), Line(rows.loginButton), Line(rows.profileEmail),
                                        Line(rows.orgs)}),
              c.want)
        << c.name;
  }
}

TEST(TopMenuRows, ProfileAvailabilityAndChange) {
  EXPECT_FALSE(ProfileAvailable(Profile("")));
  EXPECT_FALSE(ProfileAvailable(Profile("Unknown")));
  // Only the exact spelling "Unknown" counts as nobody signed in.
  EXPECT_TRUE(ProfileAvailable(Profile("unknown")));
  EXPECT_FALSE(ProfileChanged({.serviceRunning = true}));                          // nothing read
  // An empty e-mail was held and is read again, unavailable both times: no change.
  EXPECT_FALSE(ProfileChanged({.serviceRunning = true, .profile = Profile("")}));  // "" held, "" read
}

TEST(TopMenuRows, StatusUpdateOfTheConnection) {
  struct Case {
    std::string name;
    Connection connection;
    VpnChange want;
  };
  // `up` shows and runs connected, and `down` shows and runs disconnected; `but` copies one of
  // them and changes a single field.
  const Connection up{.serviceRunning = true, .vpnConnected = true, .vpnRunning = true};
  const Connection down{.serviceRunning = true, .vpnRunning = false};
  const auto but = [](Connection c, auto change) {
    change(c);
    return c;
  };
  const std::vector<Case> cases = {
      {"service down: disconnected form whatever is shown", but(up, [](Connection& c) { c.serviceRunning = false; }),
       VpnChange::kShowDisconnected},
      {"service down while a connection is made",
       {.serviceRunning = false, .preventBackgroundUpdates = true},
       VpnChange::kShowDisconnected},
      {"a connection is being made", but(down, [](Connection& c) { c.preventBackgroundUpdates = true; }),
       VpnChange::kNone},
      {"status query failed", but(up, [](Connection& c) { c.vpnRunning.reset(); }), VpnChange::kNone},
      {"up and shown", up, VpnChange::kNone},
      {"down and shown", down, VpnChange::kNone},
      {"up outside the tray", but(down, [](Connection& c) { c.vpnRunning = true; }), VpnChange::kShowConnected},
      {"went down while shown up", but(up, [](Connection& c) { c.vpnRunning = false; }), VpnChange::kShowDisconnected},
  };
  for (const auto& c : cases) EXPECT_EQ(VpnChangeFor(c.connection), c.want) << c.name;

  // Going down from the connected form: the toggle and status are retitled, the toggle is
  // unchecked, and the device line loses its address and is disabled.
  const TopMenuRows disconnected = Rows({.connection = but(up, [](Connection& c) { c.vpnRunning = false; })});
  EXPECT_EQ((std::vector<std::string>{Line(disconnected.vpnToggle), Line(disconnected.vpnStatus),
                                      Line(disconnected.deviceInfo)}),
            (std::vector<std::string>{"'Click here to connect' ..-", "'Not connected' ...", "'This device' .-."}));
  // Coming up outside the tray checks the toggle and leaves the device line unset.
  const TopMenuRows connected = Rows({.connection = but(down, [](Connection& c) { c.vpnRunning = true; })});
  EXPECT_EQ(
      (std::vector<std::string>{Line(connected.vpnToggle), Line(connected.vpnStatus), Line(connected.deviceInfo)}),
      (std::vector<std::string>{"'Quorvel' ..x", "'Connected' ...", "..."}));
  // A known address is appended after a colon and enables the line.
  EXPECT_EQ(Line(DeviceRows("100.64.0.7").deviceInfo), "'This device: 100.64.0.7' .e.");
  // Connected before the address is known: nothing to show or copy.
  EXPECT_EQ(Line(DeviceRows("").deviceInfo), "'This device' .-.");
  // What the service reports is shown safely.
  EXPECT_EQ(Line(DeviceRows("100.64.0.7\n\xE2\x80\xAE"
                            "1")
                     .deviceInfo),
            "'This device: 100.64.0.7\uFFFD\uFFFD1' .e.");
}

// The entries that open sub-menus do so from the start, so that filling them later (a connect)
// gives no top-level entry a new id.
TEST(TopMenuRows, SubMenuParentsFromTheStart) {
  // Only InitialRows marks the parent entries; Rows leaves subMenu unset, so a refresh never
  // changes it.
  const TopMenuRows initial = InitialRows();
  EXPECT_TRUE(initial.orgs.subMenu.value_or(false));
  EXPECT_TRUE(initial.exitNodes.subMenu.value_or(false));
  EXPECT_TRUE(initial.resources.subMenu.value_or(false));
  EXPECT_TRUE(initial.profileEmail.subMenu.value_or(false));
  // Plain entries leave subMenu unset, hence the value_or(false).
  EXPECT_FALSE(initial.vpnToggle.subMenu.value_or(false));
  EXPECT_FALSE(Rows({}).resources.subMenu.has_value());
}

TEST(TopMenuRows, KeyNeedsSignInWithoutExpiryOrPastIt) {
  const auto now = std::chrono::system_clock::now();
  service::StateResponse state;
  // A default state has no expiry, which needs sign-in.
  EXPECT_TRUE(KeyNeedsSignIn(state, now));
  // One second past the expiry needs sign-in; an hour before it does not.
  state.Key.ExpiresAt = std::chrono::time_point_cast<std::chrono::nanoseconds>(now - std::chrono::seconds(1));
  EXPECT_TRUE(KeyNeedsSignIn(state, now));
  state.Key.ExpiresAt = std::chrono::time_point_cast<std::chrono::nanoseconds>(now + std::chrono::hours(1));
  EXPECT_FALSE(KeyNeedsSignIn(state, now));
}

}  // namespace
}  // namespace quorvel::shell
