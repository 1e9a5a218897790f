#pragma once

// Serves a gRPC server on our own listening socket: every connection is accepted here, its peer
// checked, and only then handed to the server. A server built this way listens on nothing itself.

#include <grpcpp/server.h>

#include <stop_token>

#include "internal/gui/unix_listener.h"
#include "internal/logs/logger.h"
#include "lib/errors/error.h"

namespace quorvel::gui {

// Accepts on `listener` until `stop` is requested (returns success) or accepting fails for good
// (returns the error). Connections from another user are closed at once and logged.
Status ServeAccepted(grpc::Server& server, const UnixListener& listener, logs::Logger& logger, std::stop_token stop);

}  // namespace quorvel::gui
