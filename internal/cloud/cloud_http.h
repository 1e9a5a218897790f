#pragma once

// One request to the cloud API over libcurl, bounded in time and size, following redirects by our
// own rules: never from https to http, and the code header only to the base URL's host.

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>

#include "lib/errors/error.h"

namespace quorvel::cloud {

struct CloudRequest {
  std::string method;  // "GET" or "POST"
  std::string url;
  std::optional<std::string> body;  // sent as it is, with no content type of ours
  // A header with a secret value: sent only while the request stays on `trusted_origin`'s host.
  std::optional<std::string> secret_header_name;
  std::string secret_header_value;
  std::string trusted_origin;  // the base URL; its host and port
};

struct CloudBounds {
  std::chrono::milliseconds connect_timeout;
  std::chrono::milliseconds total_timeout;  // the whole exchange, redirects included
  std::size_t max_body = 1 << 20;
  int max_redirects = 10;
};

struct CloudReply {
  long status = 0;
  std::string body;
};

// Where an exchange failed: before a status arrived, or while reading a 200 reply's body.
struct CloudFailure {
  enum class Stage { Build, Transport, Body } stage;
  Error error;  // never carries the URL, the body or the secret header
};

// A reply with any status is a success; a non-200 reply's body may be cut short.
std::expected<CloudReply, CloudFailure> SendCloudRequest(const CloudRequest& request, const CloudBounds& bounds);

// Whether a redirect from `from` to `to` (absolute URLs) may be followed: never https to http.
bool RedirectAllowed(const std::string& from, const std::string& to);
// Whether `url` is on the host and port of `origin` (letter case of the host ignored, default
// ports filled in): the only host the code header goes to.
bool SameHostAs(const std::string& url, const std::string& origin);

// Whether `name` may be sent as a header name (an HTTP token), and `value` as its value.
bool ValidHeaderName(std::string_view name);
bool ValidHeaderValue(std::string_view value);

}  // namespace quorvel::cloud
