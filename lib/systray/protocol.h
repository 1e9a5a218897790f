#pragma once

// The names and numbers of the tray protocols, for the item and for the host side alike.

#include <cstddef>
#include <cstdint>

namespace quorvel::systray::protocol {

// The message bus itself.
inline constexpr const char* kBusName = "org.freedesktop.DBus";
inline constexpr const char* kBusPath = "/org/freedesktop/DBus";
inline constexpr const char* kBusInterface = "org.freedesktop.DBus";
inline constexpr const char* kPropertiesInterface = "org.freedesktop.DBus.Properties";

// RequestName flags and replies.
inline constexpr std::uint32_t kAllowReplacement = 1;
inline constexpr std::uint32_t kReplaceExisting = 2;
inline constexpr std::uint32_t kDoNotQueue = 4;
inline constexpr std::uint32_t kPrimaryOwner = 1;
inline constexpr std::uint32_t kInQueue = 2;
inline constexpr std::uint32_t kExists = 3;
inline constexpr std::uint32_t kAlreadyOwner = 4;

// Error names.
inline constexpr const char* kErrorFailed = "org.freedesktop.DBus.Error.Failed";
inline constexpr const char* kErrorInvalidArgs = "org.freedesktop.DBus.Error.InvalidArgs";
inline constexpr const char* kErrorNoMemory = "org.freedesktop.DBus.Error.NoMemory";
inline constexpr const char* kErrorLimitsExceeded = "org.freedesktop.DBus.Error.LimitsExceeded";
inline constexpr const char* kErrorNameHasNoOwner = "org.freedesktop.DBus.Error.NameHasNoOwner";

// StatusNotifierWatcher and StatusNotifierItem.
inline constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
inline constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
inline constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";
inline constexpr const char* kItemPath = "/StatusNotifierItem";
// Item bus names: this prefix, then "<pid>-<n>".
inline constexpr const char* kItemNamePrefix = "org.kde.StatusNotifierItem-";

// DBusMenu.
inline constexpr const char* kMenuInterface = "com.canonical.dbusmenu";
inline constexpr const char* kMenuPath = "/MenuBar";

// What one call from a host may ask of the menu. Hosts send a click or a few menu events per
// EventGroup and ask for at most the whole menu's properties; any program of the user may call,
// so a call asking for more is refused rather than served at any cost.
inline constexpr std::size_t kMaxEventsPerCall = 256;
inline constexpr std::size_t kMaxIdsPerCall = 65536;

}  // namespace quorvel::systray::protocol
