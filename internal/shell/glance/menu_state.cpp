/*
 * Reads held app and device state into one MenuState snapshot and sorts the time left into
 * AccessLeft steps, counting from the parsed expiry against the caller's `now`.
 */
#include "internal/shell/glance/menu_state.h"

#include "internal/service/rfc3339.h"

namespace quorvel::shell::glance {

AccessLeft AccessLeftFor(std::chrono::seconds left) {
  using namespace std::chrono_literals;
  // Zero left counts as expired; 86399 s gives kLastDay, 86400 s kLastWeek, 604800 s kMore.
  if (left <= 0s) return AccessLeft::kExpired;
  if (left < 24h) return AccessLeft::kLastDay;
  if (left < 7 * 24h) return AccessLeft::kLastWeek;
  return AccessLeft::kMore;
}

MenuState ReadMenuState(const viewmodel::AppState& appState, const viewmodel::DeviceState& deviceState,
                        std::chrono::system_clock::time_point now) {
  MenuState state;
  state.serviceRunning = appState.BackgroundServiceRunning();
  // A stopped service forces connected to false, even if the VPN flag still says true.
  state.connected = state.serviceRunning && appState.VPNConnected();
  state.org = appState.CurrentOrg();
  if (state.connected) {
    if (auto device = deviceState.State()) state.deviceAddress = device->SelfIPv4;
    state.exitNode = appState.VPNExitNode();
  }
  // The menu shows the expiry only to a signed-in user.
  if (!state.serviceRunning || !appState.ProfileAvailable()) return state;
  const std::string raw = appState.GetKeyExpiry();
  // An empty or unparsable expiry leaves accessLeft kUnknown and accessText empty.
  if (raw.empty()) return state;
  auto expiry = service::ParseRFC3339(raw);
  if (!expiry) return state;  // the expiry fetch has logged it
  state.accessExpiry = std::chrono::time_point_cast<std::chrono::system_clock::duration>(*expiry);
  // Floors to whole seconds: an expiry 5 h 30 min ahead gives 19800 s, which is kLastDay; a past
  // expiry gives a negative count and so kExpired.
  const auto left = std::chrono::floor<std::chrono::seconds>(*state.accessExpiry - now);
  state.accessLeft = AccessLeftFor(left);
  state.accessText = viewmodel::FormatKeyExpiry(left.count());
  return state;
}

}  // namespace quorvel::shell::glance
