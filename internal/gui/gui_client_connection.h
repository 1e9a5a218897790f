#pragma once

// The GUI link the tray shares between its menus, launchers and exit path: the dialled
// connection and the client made on it.

#include <chrono>
#include <memory>

#include "internal/gui/dial.h"
#include "internal/gui/gui_client.h"

namespace quorvel::gui {

// How long each call may take. A window opens quickly, so these are generous; Quit is short
// because the tray is on its way out and must not wait on a GUI that hangs.
struct CallDeadlines {
  std::chrono::milliseconds open = std::chrono::seconds(30);
  std::chrono::milliseconds close = std::chrono::seconds(30);
  std::chrono::milliseconds publish = std::chrono::seconds(30);
  std::chrono::milliseconds quit = std::chrono::seconds(3);
};

// The client over `connection`. With no connection (dialling failed) every call fails with
// UNAVAILABLE instead of being attempted.
std::shared_ptr<GUIClient> NewGUIClient(Connection connection, CallDeadlines deadlines = {});

struct GuiClientConnection {
  Connection Conn;                    // nullptr when dialling failed
  std::shared_ptr<GUIClient> Client;  // never nullptr
};

// The record for a `Dial` result: the connection and its client, or no connection and a client
// whose calls fail.
GuiClientConnection NewGuiClientConnection(const Result<Connection>& dialed, CallDeadlines deadlines = {});

}  // namespace quorvel::gui
