#pragma once

// What the tray shows at a glance, read in one go from the state the menu is drawn from.

#include <chrono>
#include <optional>
#include <string>

#include "internal/viewmodel/app_state.h"
#include "internal/viewmodel/device_state.h"

namespace quorvel::shell::glance {

// How much access is left, in the steps a user must hear about.
enum class AccessLeft {
  kUnknown,  // not signed in, or no expiry read yet
  kMore,     // a week or more
  kLastWeek,
  kLastDay,
  kExpired,
};

struct MenuState {
  bool serviceRunning = false;
  bool connected = false;
  std::string org = {};
  std::string deviceAddress = {};  // this device's VPN address while connected; "" otherwise
  std::string exitNode = {};       // the active exit node; "" for none
  AccessLeft accessLeft = AccessLeft::kUnknown;
  std::string accessText = {};  // the menu's wording of the time left; "" while unknown
  std::optional<std::chrono::system_clock::time_point> accessExpiry = {};
};

// Time left is counted from the expiry itself rather than from the menu's stored seconds, which may
// be hours old: a warning about the last day must not come late.
MenuState ReadMenuState(const viewmodel::AppState& appState, const viewmodel::DeviceState& deviceState,
                        std::chrono::system_clock::time_point now);

AccessLeft AccessLeftFor(std::chrono::seconds left);

}  // namespace quorvel::shell::glance
