#pragma once

// One HTTP exchange over libcurl, the only place that sets libcurl up: one global init for the
// process, a handle per exchange (one per thread for exchanges that keep no connection), every
// bound the caller gives (connect and total time, reply size), and a failure that says where the
// exchange stopped so each caller can word it.

#include <chrono>
#include <cstddef>
#include <expected>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace quorvel::http {

struct Request {
  std::string method = "GET";  // "GET", "POST", "PUT", ...
  std::string url;
  // When set, every connection goes to this Unix socket; the URL's host only names the Host header.
  std::string unix_socket;
  // "Name: value" lines; "Name:" removes a header libcurl would add, "Name;" sends an empty one.
  std::vector<std::string> headers;
  std::optional<std::string> body;  // sent as it is; GET sends none
  std::string user_agent;           // none when empty
  std::string protocols = "http,https";
  bool use_environment_proxy = true;
  bool fresh_connection = false;  // never reuse a connection, and close it afterwards
  int max_redirects = 0;          // redirects followed by libcurl; 0 hands a redirect back
  // Only the head counts: the exchange ends once the status and headers are in.
  bool head_only = false;
  std::chrono::milliseconds connect_timeout{0};  // 0: libcurl's default
  std::chrono::milliseconds total_timeout{0};    // the whole exchange; 0: none
  std::optional<std::size_t> max_body;           // a longer body fails the exchange
  // Also refuse a body whose declared length is over `max_body`, before reading any of it (the
  // head then counts as not complete).
  bool refuse_declared_oversize = false;
  std::stop_token stop;  // a stop request aborts the exchange
  // When set, the body is read into this string's storage (emptied first) and handed back in the
  // reply: a caller that reads large replies often keeps one allocation warm.
  std::string* body_storage = nullptr;
};

struct Reply {
  long status = 0;
  std::string status_line;  // "404 Not Found"
  std::string body;
  std::string redirect_url;  // the target of a redirect that was not followed
};

struct Failure {
  enum class Kind {
    Setup,     // the request could not be built (bad URL, unsupported scheme, out of memory)
    Connect,   // no connection was made
    Transfer,  // the exchange broke off or timed out after connecting
    TooLarge,  // the body is over `max_body`
    Aborted,   // stopped through `stop`
  };
  Kind kind = Kind::Setup;
  std::string detail;          // libcurl's message for this exchange; may be empty
  std::string code_text;       // libcurl's text for its result code
  int os_error = 0;            // errno of a failed connect, 0 when unknown
  bool head_complete = false;  // a final status and its headers had arrived
  long status = 0;             // that status, when the head is complete
  std::string body;            // what of the body had arrived

  // `detail` when libcurl gave one, else `code_text`.
  const std::string& Text() const { return detail.empty() ? code_text : detail; }
};

std::expected<Reply, Failure> Send(const Request& request);

}  // namespace quorvel::http
