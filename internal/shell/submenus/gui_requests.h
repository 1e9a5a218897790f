#pragma once

// The GUI windows the sub-menus ask for. A failed request is logged and the caller goes on.

#include <string>

#include "internal/gui/gui_client.h"
#include "internal/logs/logger.h"

namespace quorvel::shell::submenus {

void ShowLoadingIndicator(logs::Logger& logger, gui::GUIClient& guiClient, const std::string& message);
void HideLoadingIndicator(logs::Logger& logger, gui::GUIClient& guiClient);
void ShowMessageDialog(logs::Logger& logger, gui::GUIClient& guiClient, const std::string& displayText);

}  // namespace quorvel::shell::submenus
