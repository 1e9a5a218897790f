#pragma once

#include "internal/ipc/paths.h"
#include "internal/ipc/unix_listener.h"
#include "internal/logs/logger.h"

namespace quorvel::ipc {

// Removes what an earlier run left (the socket, then the address file) and listens on the tray
// server's socket, owner-only. `endpoints` defaults to this process's paths.
Result<UnixListener> ListenTrayServer(logs::Logger& logger, const Endpoints& endpoints = ProcessEndpoints());

}  // namespace quorvel::ipc
