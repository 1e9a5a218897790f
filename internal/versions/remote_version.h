#pragma once

// GET of a small text file over HTTP(S) with libcurl, bounded as a whole.

#include <chrono>
#include <string>

#include "lib/errors/error.h"

namespace quorvel::versions {

// The body of any reply (the status is not checked). Fails with
// "failed to create remote version request: ...", "failed to send remote version request: ..."
// or "failed to read remote version response: ..." (the latter once the reply's head was in).
Result<std::string> FetchText(const std::string& url, std::chrono::milliseconds timeout);

}  // namespace quorvel::versions
