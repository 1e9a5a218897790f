#pragma once

// Process-wide error reporting to the error-tracking service. Disabled (every call a no-op)
// until Init is given a non-empty DSN. Safe from any thread.

#include <chrono>
#include <string>
#include <string_view>

#include "lib/errors/error.h"

namespace quorvel::errorreport {

struct Options {
  std::string dsn;  // never logged or shown
  std::string server_name;
  std::string environment;
  std::string release;
};

// Sets up the process-wide client. An empty DSN leaves reporting disabled and succeeds;
// a malformed DSN fails (without the DSN in the error text).
Status Init(const Options& options);

// Whether Init set up a client that sends.
bool Enabled();

// Queues a message event; never blocks on the network.
void CaptureMessage(std::string_view message);

// Queues an event for a caught failure of a task.
void CaptureFailure(std::string_view type, std::string_view value, std::string_view stack);

// Waits up to `timeout` for queued events to be sent; true when the queue emptied in time.
bool Flush(std::chrono::milliseconds timeout);

}  // namespace quorvel::errorreport
