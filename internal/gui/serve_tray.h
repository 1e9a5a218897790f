#pragma once

// The tray server task: listen, serve the tray's gRPC service to the GUI process, log the outcome.

#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <stop_token>
#include <thread>

#include "internal/gui/paths.h"
#include "internal/gui/tray_server.h"
#include "internal/logs/logger.h"

namespace quorvel::versions {
class Manager;
}

namespace quorvel::gui {

struct ServeOptions {
  // The user whose files the paths may be; tests pretend that another user holds them.
  uid_t owner = ::geteuid();
  // While another user holds the socket's path: the first pause before looking again, doubled up
  // to the longest.
  std::chrono::milliseconds firstRetry{500};
  std::chrono::milliseconds longestRetry{10000};
  // The server's threads, pollers included: a caller finding none free is refused with
  // RESOURCE_EXHAUSTED by the server itself. Above the call limit, so that refusing stays quick.
  int max_threads = 8;
  TrayServerOptions service = {};
  // Runs each time a look finds the socket's path still held by another user; tests count looks.
  std::function<void()> on_held = {};
};

// Runs until `stop` is requested or serving fails; every failure is logged here, none is
// returned. `versions` may be nullptr. The listener is closed on every way out. A socket path
// held by another user is logged once and looked at again with back-off until it is free; any
// other failure to listen ends the task. Stopped, it removes its socket file if still ours.
void ServeTray(logs::Logger& logger, const versions::Manager* versions, TrayRequests& tray, std::stop_token stop,
               const Endpoints& endpoints = ProcessEndpoints(), const ServeOptions& options = {});

// ServeTray on a thread of its own, guarded: an unexpected failure is reported and ends only
// this task, which then waits up to 2 seconds for the report to be sent. `logger`, `versions`
// and `tray` must outlive the thread; destroying the thread (or a stop request and a join) stops
// the server, removes its socket file if still ours, and joins it.
std::jthread StartTrayServer(logs::Logger& logger, const versions::Manager* versions, TrayRequests& tray);

}  // namespace quorvel::gui
