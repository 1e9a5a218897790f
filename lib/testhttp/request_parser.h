#pragma once

// Splits HTTP/1.1 requests off the front of a connection's input buffer.

#include <cstddef>
#include <string_view>

#include "lib/testhttp/server.h"

namespace quorvel::testhttp {

struct Parsed {
  enum class State { kIncomplete, kComplete, kBad } state = State::kIncomplete;
  Request request;
  size_t consumed = 0;            // bytes of the buffer that made up the request
  bool head_complete = false;     // request line and headers are in (the body may not be)
  bool expects_continue = false;  // "Expect: 100-continue"
  bool close_after = false;       // "Connection: close"
};

Parsed ParseRequest(std::string_view buffer);

}  // namespace quorvel::testhttp
