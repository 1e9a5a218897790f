#pragma once

// The tray's last word to the GUI process at exit.

#include "internal/gui/gui_client.h"
#include "internal/logs/logger.h"

namespace quorvel::gui {

inline constexpr const char* kQuitReason = "quitting the app";

// Asks the GUI process to quit and logs the outcome: a GUI that is gone (UNAVAILABLE, CANCELLED)
// is an info line with its code, any other failure an error line; then the reply in text form.
void QuitGUI(GUIClient& client, logs::Logger& logger);

}  // namespace quorvel::gui
