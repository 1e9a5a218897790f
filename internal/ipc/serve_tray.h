#pragma once

// The tray server task: listen, serve the tray's gRPC service to the GUI process, log the outcome.

#include <stop_token>
#include <thread>

#include "internal/eventbus/eventbus.h"
#include "internal/ipc/paths.h"
#include "internal/logs/logger.h"

namespace quorvel::versions {
class Manager;
}

namespace quorvel::ipc {

// Runs until `stop` is requested or serving fails; every failure is logged here, none is
// returned. `versions` may be nullptr. The listener is closed on every way out.
void ServeTray(logs::Logger& logger, const versions::Manager* versions, eventbus::EventBus& bus,
               std::stop_token stop, const Endpoints& endpoints = ProcessEndpoints());

// ServeTray on a thread of its own, guarded: an unexpected failure is reported and ends only
// this task, which then waits up to 2 seconds for the report to be sent. `logger`, `versions`
// and `bus` must outlive the thread; destroying the thread stops the server and joins it.
std::jthread StartTrayServer(logs::Logger& logger, const versions::Manager* versions, eventbus::EventBus& bus);

}  // namespace quorvel::ipc
