/*
 * Fetches a URL's body as text, following at most 10 redirects within one total timeout. A failure
 * names its stage: setting up the request, sending it (no complete response head), or reading the
 * response.
 */
#include "internal/versions/remote_version.h"

#include <algorithm>

#include "lib/http/client.h"

namespace quorvel::versions {
namespace {

// The message is the code text, with ": " and the detail appended when there is one.
Error CurlError(const http::Failure& failure) {
  std::string text = failure.code_text;
  if (!failure.detail.empty()) text += ": " + failure.detail;
  return Error(text);
}

}  // namespace

Result<std::string> FetchText(const std::string& url, std::chrono::milliseconds timeout) {
  http::Request request;
  request.url = url;
  request.max_redirects = 10;
  // 0 would mean no limit at all.
  request.total_timeout = std::max(timeout, std::chrono::milliseconds(1));

  auto reply = http::Send(request);
  if (reply) return std::move(reply->body);
  const http::Failure& failure = reply.error();
  if (failure.kind == http::Failure::Kind::Setup)
    return Fail("failed to create remote version request", CurlError(failure));
  if (!failure.head_complete) return Fail("failed to send remote version request", CurlError(failure));
  return Fail("failed to read remote version response", CurlError(failure));
}

}  // namespace quorvel::versions
