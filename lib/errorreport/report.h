#pragma once

// Process-wide error reporting to the error-tracking service. Disabled (every call a no-op)
// until Init is given a non-empty DSN. Safe from any thread.

#include <chrono>
#include <cstddef>
#include <cstdint>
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

// How the sender delivers events; the defaults suit the program.
struct SendOptions {
  size_t queue_limit = 30;  // events waiting to be sent; new ones beyond are dropped
  std::chrono::milliseconds connect_timeout = std::chrono::seconds(5);
  std::chrono::milliseconds send_timeout = std::chrono::seconds(10);  // one POST as a whole
};

struct Stats {
  uint64_t sent = 0;     // accepted by the service
  uint64_t failed = 0;   // not delivered: network failure, time-out or a non-2xx status
  uint64_t dropped = 0;  // not queued because the queue was full
  size_t queued = 0;     // waiting now (the one being sent not included)
};

// Sets up the process-wide client. An empty DSN leaves reporting disabled and succeeds;
// a malformed DSN fails (without the DSN in the error text).
// A second Init replaces the client (events still queued in the old one are abandoned); a
// failed Init leaves reporting disabled.
Status Init(const Options& options);
Status Init(const Options& options, const SendOptions& send);

// Whether Init set up a client that sends.
bool Enabled();

// Queues a message event; never blocks on the network.
void CaptureMessage(std::string_view message);

// Queues an event for a caught failure of a task.
void CaptureFailure(std::string_view type, std::string_view value, std::string_view stack);

// Waits up to `timeout` for queued events to be sent; true when the queue emptied in time.
bool Flush(std::chrono::milliseconds timeout);

// Counters of the current client; all zero while disabled.
Stats Statistics();

}  // namespace quorvel::errorreport
