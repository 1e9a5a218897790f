#pragma once

// GNOME Shell shows no tray icons of its own; its AppIndicator extension is what makes it a
// StatusNotifierItem host. These ask the shell about that extension over the session bus, on a
// connection opened for the purpose: they are asked once or twice a login.
//
// The shell answers on its own object (org.gnome.Shell at /org/gnome/Shell); the separate
// org.gnome.Shell.Extensions service forwards to it, and is missing where gjs is not installed, so
// it is asked only when the shell's object does not answer. Replies are read for the few keys used:
// a reply of any size costs no more than its bytes, and one of more than a sane number of entries
// is refused.

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "lib/errors/error.h"

struct sd_bus;

namespace quorvel::desktop {

inline constexpr const char* kGnomeShellName = "org.gnome.Shell";
inline constexpr const char* kGnomeShellPath = "/org/gnome/Shell";
inline constexpr const char* kExtensionsName = "org.gnome.Shell.Extensions";
inline constexpr const char* kExtensionsPath = "/org/gnome/Shell/Extensions";
inline constexpr const char* kExtensionsInterface = "org.gnome.Shell.Extensions";
// GetExtensionInfo answers with about twenty keys.
inline constexpr int kMaxExtensionInfoEntries = 1000;
// The extension's name as shown to the user, at most this many characters.
inline constexpr std::size_t kMaxExtensionNameLength = 64;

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
  std::string uuid;       // the installed one, empty when none is
  std::string name = {};  // as the shell's Extensions app lists it; may be empty
};

// The extension state GNOME Shell reports as a number (its ExtensionState enum).
ExtensionState StateFromShell(double state);

// A connection of its own to a session bus, closed when it goes.
class ShellBus {
 public:
  // `address` empty: the user's session bus.
  static Result<ShellBus> Open(const std::string& address);

  // True when `name` has an owner on the bus.
  Result<bool> NameHasOwner(const std::string& name, std::chrono::milliseconds timeout);
  // Asks the shell; an enabled identifier wins over a disabled one.
  Result<AppIndicatorExtension> QueryAppIndicator(std::chrono::milliseconds timeout);
  // EnableExtension(uuid); fails when the call fails or the shell answers false.
  Status EnableExtension(const std::string& uuid, std::chrono::milliseconds timeout);

 private:
  struct Close {
    void operator()(sd_bus* bus) const;
  };
  explicit ShellBus(sd_bus* bus) : bus_(bus) {}

  std::unique_ptr<sd_bus, Close> bus_;
};

// QueryAppIndicator on a connection of its own to the bus at `busAddress` (empty: the session bus).
Result<AppIndicatorExtension> QueryAppIndicator(const std::string& busAddress, std::chrono::milliseconds timeout);

}  // namespace quorvel::desktop
