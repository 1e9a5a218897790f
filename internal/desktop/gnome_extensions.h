#pragma once

// GNOME Shell shows no tray icons of its own; its AppIndicator extension is what makes it a
// StatusNotifierItem host. These ask the shell about that extension over the session bus.

#include <chrono>
#include <string>
#include <vector>

#include "lib/errors/error.h"

namespace sdbus {
class IConnection;
}

namespace quorvel::desktop {

inline constexpr const char* kGnomeShellName = "org.gnome.Shell";
inline constexpr const char* kExtensionsName = "org.gnome.Shell.Extensions";
inline constexpr const char* kExtensionsPath = "/org/gnome/Shell/Extensions";
inline constexpr const char* kExtensionsInterface = "org.gnome.Shell.Extensions";

// The extension's identifiers: Debian's and Ubuntu's package first, then the upstream one (what
// extensions.gnome.org and other distributions install).
inline const std::vector<std::string> kAppIndicatorUuids = {"ubuntu-appindicators@ubuntu.com",
                                                            "appindicatorsupport@rgcjonas.gmail.com"};

enum class ExtensionState {
  kNotInstalled,
  kDisabled,  // installed, can be turned on
  kEnabled,
  kBroken,  // installed but in error or out of date: turning it on would not help
};

struct AppIndicatorExtension {
  ExtensionState state = ExtensionState::kNotInstalled;
  std::string uuid;  // the installed one, empty when none is
};

// The extension state GNOME Shell reports as a number (its ExtensionState enum).
ExtensionState StateFromShell(double state);

// Asks org.gnome.Shell.Extensions; an enabled identifier wins over a disabled one.
Result<AppIndicatorExtension> QueryAppIndicator(sdbus::IConnection& bus, std::chrono::milliseconds timeout);

// EnableExtension(uuid); fails when the call fails or the shell answers false.
Status EnableExtension(sdbus::IConnection& bus, const std::string& uuid, std::chrono::milliseconds timeout);

// True when `name` has an owner on the bus.
bool NameHasOwner(sdbus::IConnection& bus, const std::string& name, std::chrono::milliseconds timeout);

}  // namespace quorvel::desktop
