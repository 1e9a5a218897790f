#pragma once

// Where the tray and the GUI process meet: four files in the temporary directory.

#include <optional>
#include <string>
#include <string_view>

namespace quorvel::gui {

inline constexpr std::string_view kGuiSocketName = "desktop-app-tray.sock";
inline constexpr std::string_view kGuiAddrName = "desktop-app-tray.addr";
inline constexpr std::string_view kTraySocketName = "desktop-app-tray-server.sock";
inline constexpr std::string_view kTrayAddrName = "desktop-app-tray-server.addr";

struct Endpoints {
  std::string unixSocketFile;                     // the GUI serves here; the tray dials it
  std::string windowsFallbackAddrFile;            // carried in Options, not read on Linux
  std::string TrayServerUnixSocketFile;           // the tray serves here
  std::string TrayServerWindowsFallbackAddrFile;  // only removed at listen time
};

// Joins `dir` and `name` and cleans the result (no doubled or trailing separators, "." and ".."
// resolved lexically).
std::string JoinClean(std::string_view dir, std::string_view name);

// The four paths for a given TMPDIR value; unset or empty means "/tmp".
Endpoints EndpointsFor(const std::optional<std::string>& tmpdir);

// The four paths of this process, from TMPDIR as it was at the first call.
const Endpoints& ProcessEndpoints();

}  // namespace quorvel::gui
