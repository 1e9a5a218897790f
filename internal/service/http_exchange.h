#pragma once

// One HTTP/1.1 request over a Unix socket on a fresh connection, closed before returning.

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "lib/errors/error.h"

namespace quorvel::service {

struct HttpRequest {
  std::string_view method;  // "GET", "POST", "PUT"
  std::string_view path;    // "/state"
  std::optional<std::string> json_body;
  // When true, the reply's body is left unread: only the status counts.
  bool status_only = false;
  // Storage the reply's body is read into (and handed back in it), to keep one warm allocation.
  std::string* body_storage = nullptr;
};

struct HttpReply {
  long status = 0;
  std::string status_line;  // "404 Not Found"
  std::string body;
};

struct HttpTarget {
  std::string socket_path;
  std::chrono::milliseconds connect_timeout;
  std::chrono::milliseconds total_timeout;
  std::size_t max_reply_bytes;  // a longer body ends the transfer with an error
};

// Errors read "failed to create http request: ..." or "failed to execute http request: ..."
// (a reply body over the limit: "failed to execute http request: reply body exceeds N bytes").
Result<HttpReply> Exchange(const HttpTarget& target, const HttpRequest& request);

}  // namespace quorvel::service
