#include "internal/desktop/gnome_extensions.h"

#include <sdbus-c++/sdbus-c++.h>

#include <cstdint>
#include <map>

namespace quorvel::desktop {
namespace {

std::uint64_t Usec(std::chrono::milliseconds timeout) {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(timeout).count());
}

using Info = std::map<std::string, sdbus::Variant>;

Result<Info> ExtensionInfo(sdbus::IProxy& shell, const std::string& uuid, std::chrono::milliseconds timeout) {
  try {
    auto call = shell.createMethodCall(kExtensionsInterface, "GetExtensionInfo");
    call << uuid;
    auto reply = shell.callMethod(call, Usec(timeout));
    Info info;
    reply >> info;
    return info;
  } catch (const std::exception& e) {
    return Fail(std::string("failed to ask GNOME Shell about extension ") + uuid + ": " + e.what());
  }
}

ExtensionState StateOf(const Info& info) {
  // An unknown identifier comes back as an empty dictionary.
  if (info.empty()) return ExtensionState::kNotInstalled;
  const auto state = info.find("state");
  if (state == info.end() || state->second.peekValueType() != "d") return ExtensionState::kBroken;
  return StateFromShell(state->second.get<double>());
}

}  // namespace

ExtensionState StateFromShell(double state) {
  // GNOME Shell's ExtensionState: 1 enabled, 2 disabled, 6 initialized (never turned on); 3 error,
  // 4 out of date, 5 downloading; 7 and 8 are the shell turning it off or on right now.
  switch (static_cast<int>(state)) {
    case 1:
    case 8: return ExtensionState::kEnabled;
    case 2:
    case 6:
    case 7: return ExtensionState::kDisabled;
    default: return ExtensionState::kBroken;
  }
}

Result<AppIndicatorExtension> QueryAppIndicator(sdbus::IConnection& bus, std::chrono::milliseconds timeout) {
  std::unique_ptr<sdbus::IProxy> shell;
  try {
    shell = sdbus::createProxy(bus, kExtensionsName, kExtensionsPath);
  } catch (const std::exception& e) {
    return Fail(std::string("failed to reach GNOME Shell's extensions: ") + e.what());
  }
  AppIndicatorExtension found;
  for (const std::string& uuid : kAppIndicatorUuids) {
    auto info = ExtensionInfo(*shell, uuid, timeout);
    if (!info) return std::unexpected(info.error());
    const ExtensionState state = StateOf(*info);
    if (state == ExtensionState::kEnabled) return AppIndicatorExtension{state, uuid};
    // Prefer one that can be turned on over a broken one.
    const bool better = state == ExtensionState::kDisabled ? found.state != ExtensionState::kDisabled
                                                           : found.state == ExtensionState::kNotInstalled;
    if (state != ExtensionState::kNotInstalled && better) found = {state, uuid};
  }
  return found;
}

Status EnableExtension(sdbus::IConnection& bus, const std::string& uuid, std::chrono::milliseconds timeout) {
  try {
    auto shell = sdbus::createProxy(bus, kExtensionsName, kExtensionsPath);
    auto call = shell->createMethodCall(kExtensionsInterface, "EnableExtension");
    call << uuid;
    auto reply = shell->callMethod(call, Usec(timeout));
    bool enabled = false;
    reply >> enabled;
    if (!enabled) return Fail("GNOME Shell did not turn on extension " + uuid);
    return {};
  } catch (const std::exception& e) {
    return Fail(std::string("failed to turn on extension ") + uuid + ": " + e.what());
  }
}

bool NameHasOwner(sdbus::IConnection& bus, const std::string& name, std::chrono::milliseconds timeout) {
  try {
    auto daemon = sdbus::createProxy(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus");
    auto call = daemon->createMethodCall("org.freedesktop.DBus", "NameHasOwner");
    call << name;
    auto reply = daemon->callMethod(call, Usec(timeout));
    bool owned = false;
    reply >> owned;
    return owned;
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace quorvel::desktop
