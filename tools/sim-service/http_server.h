#pragma once

// Serves a SimService over HTTP/1.1 on a Unix stream socket, one thread per connection, with
// switchable faults for testing how clients cope.

#include <chrono>
#include <map>
#include <set>
#include <string>

#include "lib/errors/error.h"
#include "tools/sim-service/sim_service.h"

namespace quorvel::simservice {

struct Faults {
  std::chrono::milliseconds delay{0};                     // before every reply
  std::map<std::string, int> fail;                        // path -> status, with a JSON error body
  std::set<std::string> garbage;                          // paths answered 200 with a body that is not JSON
  std::set<std::string> hang;                             // paths whose requests are read and never answered
  std::map<std::string, std::chrono::milliseconds> slow;  // path -> wait before its (normal) reply
  std::map<std::string, std::size_t> oversize;            // path -> size of a 200 JSON body that long
  std::set<std::string> endless;                          // paths answered 200 with a chunked body that never ends
};

// Binds `socket_path` (replacing a stale socket file nobody listens on) and serves until the
// process ends. Returns only on a setup failure.
Error Serve(const std::string& socket_path, SimService& service, const Faults& faults);

}  // namespace quorvel::simservice
