#pragma once

// URL parts as libcurl's parser reads them.

#include <expected>
#include <string>

#include "lib/errors/error.h"

namespace quorvel::http {

struct UrlParts {
  std::string scheme;  // lower case
  std::string host;    // lower case
  std::string port;    // the scheme's default port when none is written
};

// An absolute http or https URL, or `reference` resolved against `base` when one is given.
// Fails with "malformed URL" or "unsupported protocol scheme \"ftp\"".
Result<UrlParts> ParseUrl(const std::string& reference, const std::string* base = nullptr);

}  // namespace quorvel::http
