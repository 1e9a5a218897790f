#pragma once

// The top-level menu drawn from state: what a refresh pass (or a click) read, as plain values, and
// the rows the fourteen entries get from it. Pure: no bus, no service; the reconciler puts rows on the
// entries.

#include <array>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "internal/service/records.h"
#include "internal/shell/submenus/sub_menu.h"

namespace quorvel::shell {

inline constexpr std::string_view kClickToConnect = "Click here to connect";
inline constexpr std::string_view kNotConnected = "Not connected";
inline constexpr std::string_view kConnectedToggle = "Quorvel";
inline constexpr std::string_view kConnected = "Connected";
inline constexpr std::string_view kNeedsAuth = "Needs auth";
inline constexpr std::string_view kServiceNotRunning = "Service is not running";
inline constexpr std::string_view kThisDevice = "This device";

using submenus::TopRow;

struct TopMenuRows {
  TopRow vpnToggle = {};
  TopRow vpnStatus = {};
  TopRow keyExpiryReminder = {};
  TopRow keyExpiryReminderAction = {};
  TopRow profileName = {};
  TopRow loginButton = {};
  TopRow profileEmail = {};
  TopRow backgroundService = {};
  TopRow orgs = {};
  TopRow deviceInfo = {};
  TopRow exitNodes = {};
  TopRow resources = {};
  TopRow about = {};
  TopRow quit = {};

  bool operator==(const TopMenuRows&) const = default;
};

// The rows in display order, for code that goes through all fourteen.
inline constexpr std::array<TopRow TopMenuRows::*, 14> kTopRows = {&TopMenuRows::vpnToggle,
                                                                   &TopMenuRows::vpnStatus,
                                                                   &TopMenuRows::keyExpiryReminder,
                                                                   &TopMenuRows::keyExpiryReminderAction,
                                                                   &TopMenuRows::profileName,
                                                                   &TopMenuRows::loginButton,
                                                                   &TopMenuRows::profileEmail,
                                                                   &TopMenuRows::backgroundService,
                                                                   &TopMenuRows::orgs,
                                                                   &TopMenuRows::deviceInfo,
                                                                   &TopMenuRows::exitNodes,
                                                                   &TopMenuRows::resources,
                                                                   &TopMenuRows::about,
                                                                   &TopMenuRows::quit};

// The service's version check.
struct ServiceCheck {
  bool answered = false;  // /version gave a reply
  bool running = false;   // ... with a version in it
  // What the tray held before this check; unset before the first one, which always counts as a
  // change (the service entry starts hidden, so an absent service must be shown at once).
  std::optional<bool> held = {};
};

// The sign-in section's facts.
struct SignIn {
  bool serviceRunning = false;
  std::optional<service::ProfileResponse> profile = {};  // unset: the profile query failed
  bool heldAvailable = false;                            // ProfileAvailable before this read
  std::string heldEmail = {};                            // ProfileEmail before this read
  // The client token is invalid and the key missing or expired; unset until decided (it is read
  // only for a profile that was read).
  std::optional<bool> signInNeeded = {};
};

// The connection's facts, for the refresh's status update.
struct Connection {
  bool serviceRunning = false;
  bool preventBackgroundUpdates = false;  // a connection is being made
  bool vpnConnected = false;              // the form the menu shows
  std::optional<bool> vpnRunning = {};    // the service's answer; unset when not asked or it failed
};

// Everything the top menu is drawn from; a section is unset until it has been read.
struct TopMenuState {
  std::optional<ServiceCheck> service = {};
  std::optional<SignIn> signIn = {};
  std::optional<Connection> connection = {};
};

// The menu as built, before anything was read.
TopMenuRows InitialRows();

// Each section's rows over `rows`; a later section's rows win. Unset sections leave rows alone.
TopMenuRows Rows(const TopMenuState& state);

// An e-mail that is empty, or the service's "Unknown", means nobody is signed in.
bool ProfileAvailable(const service::ProfileResponse& profile);
// The profile differs from what the tray held: its availability or its e-mail.
bool ProfileChanged(const SignIn& signIn);

// What the refresh's status update does to the connection's form.
enum class VpnChange {
  kNone,
  kShowDisconnected,  // the service is down, or the VPN went down while the menu shows it up
  kShowConnected,     // the VPN came up outside the tray: connected form, then a connection
};
VpnChange VpnChangeFor(const Connection& connection);

// The top of the menu: the toggle with the status line, and the device line.
TopMenuRows ToggleRows(bool connected);
// `address` unset or empty: the device line without an address, disabled. The address is shown as a
// name from outside is.
TopMenuRows DeviceRows(const std::optional<std::string>& address);

// Whether a device must sign in (again) by the key of a device state: no expiry, or past it.
bool KeyNeedsSignIn(const service::StateResponse& state, std::chrono::system_clock::time_point now);

}  // namespace quorvel::shell
