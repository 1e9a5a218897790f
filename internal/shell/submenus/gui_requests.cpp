/*
 * Three requests the sub-menus send to the GUI client: open the loading indicator with a message,
 * close it, or open a message dialog with text. Each one builds its request and sends it. A failed
 * call is logged with its error and then the function returns, so the caller never sees the
 * failure.
 */
#include "internal/shell/submenus/gui_requests.h"

#include <source_location>

namespace quorvel::shell::submenus {

void ShowLoadingIndicator(logs::Logger& logger, gui::GUIClient& guiClient, const std::string& message) {
  protos::OpenRequest request;
  // The url picks which window opens, and the text goes in that window's own field.
  request.set_url("loading_indicator");
  request.set_loading_message(message);
  if (auto opened = guiClient.Open(request); !opened) {
    logger.Error("failed to open loading indicator", {logs::Err(opened.error())});
  }
}

void HideLoadingIndicator(logs::Logger& logger, gui::GUIClient& guiClient) {
  if (auto closed = guiClient.Close(google::protobuf::Empty{}); !closed) {
    logger.Error("failed to close loading indicator", {logs::Err(closed.error())});
  }
}

void ShowMessageDialog(logs::Logger& logger, gui::GUIClient& guiClient, const std::string& displayText) {
  protos::OpenRequest request;
  request.set_url("message_dialog");
  request.set_display_text(displayText);
  if (auto opened = guiClient.Open(request); !opened) {
    logger.Error("failed to open message dialog", {logs::Err(opened.error())});
  }
}

}  // namespace quorvel::shell::submenus
