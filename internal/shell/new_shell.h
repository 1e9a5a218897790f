#pragma once

// The program's tray: the service client, view state, request queue, icons, preferences and the four
// sub-menu managers, made once and kept for the life of the process.

#include <memory>
#include <string>

#include "internal/gui/gui_client_connection.h"
#include "internal/logs/logger.h"
#include "internal/shell/shell.h"
#include "internal/versions/versions.h"
#include "lib/systray/tray.h"

namespace quorvel::shell {

// Overrides the background service's socket for tests and demos; unset, the product's path.
inline constexpr const char* kServiceSocketVariable = "QUORVEL_SERVICE_SOCKET";

// For tests and benchmarks: the refresh interval in milliseconds; unset, the product's 5 s.
inline constexpr const char* kRefreshIntervalVariable = "QUORVEL_REFRESH_INTERVAL_MS";

// The socket named by kServiceSocketVariable, or the product's path.
std::string ServiceSocketPath();

// The product's options, with the refresh interval of kRefreshIntervalVariable when it holds a
// positive number.
Options OptionsFromEnvironment();

// Never fails: a part that cannot be loaded is logged and the tray runs without it. `versions`
// and `platform` must outlive the tray.
std::unique_ptr<Shell> New(logs::Logger& logger, const versions::Manager& versions,
                           gui::GuiClientConnection guiClientConnection, systray::Tray& platform, Options options = {});

}  // namespace quorvel::shell
