#pragma once

// The GUI link the tray shares between its menus, launchers and exit path: the dialled
// connection and the client made on it.

#include <memory>

#include "internal/ipc/dial.h"
#include "internal/ipc/gui_client.h"

namespace quorvel::ipc {

// The client over `connection`. With no connection (dialling failed) every call fails with
// UNAVAILABLE instead of being attempted.
std::shared_ptr<GUIClient> NewGUIClient(Connection connection);

struct GuiClientConnection {
  Connection Conn;                    // nullptr when dialling failed
  std::shared_ptr<GUIClient> Client;  // never nullptr
};

// The record for a `Dial` result: the connection and its client, or no connection and a client
// whose calls fail.
GuiClientConnection NewGuiClientConnection(const Result<Connection>& dialed);

}  // namespace quorvel::ipc
