#pragma once

// The error-tracking service's DSN: "<scheme>://<public_key>[:<secret>]@<host>[:<port>][/<prefix>]/<project_id>".
// The key is a credential: neither the DSN nor its parts go into logs or error texts.

#include <string>
#include <string_view>

#include "lib/errors/error.h"

namespace quorvel::errorreport {

struct Dsn {
  std::string scheme;  // "http" or "https"
  std::string public_key;
  std::string host;         // as written, "[::1]" for IPv6
  std::string port;         // "" when not given
  std::string path_prefix;  // "" or "/sub/path", no trailing "/"
  std::string project_id;

  // "<scheme>://<host>[:<port>]<prefix>/api/<project_id>/envelope/"
  std::string EnvelopeUrl() const;
};

// Fails with "invalid error-reporting DSN: <reason>"; the reason never quotes the input.
Result<Dsn> ParseDsn(std::string_view text);

}  // namespace quorvel::errorreport
