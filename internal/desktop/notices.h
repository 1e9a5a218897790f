#pragma once

// What the user is told when the tray icon cannot be seen, and the one action offered. Titles stay
// short: notification lists cut them at about thirty characters.

#include <string>

#include "lib/notifications/client.h"

namespace quorvel::desktop {

inline constexpr const char* kExtensionPackage = "gnome-shell-extension-appindicator";
inline constexpr const char* kEnableExtensionAction = "enable-extension";

// GNOME with the AppIndicator extension installed but turned off: its action turns it on.
// `extensionName` is the name the shell reports for it; empty when it reported none.
notifications::Notification ExtensionDisabledNotice(const std::string& extensionName);
// GNOME without the extension: names the package and how to turn it on.
notifications::Notification ExtensionMissingNotice();
// No tray of any kind.
notifications::Notification NoTrayNotice();

}  // namespace quorvel::desktop
