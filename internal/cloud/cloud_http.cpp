/*
 * Sends one cloud API request through the http client and follows redirects by hand, one hop at a
 * time. SendCloudRequest checks the base URL, the request URL and the secret header before
 * anything goes out, then loops: each hop gets what is left of a single deadline, and SendOnce
 * either returns a reply or maps the client's failure to a stage. Redirect statuses with a target
 * are followed under the hop limit and the https-to-http rule, and the secret header is decided
 * again on every hop from the URL about to be sent to.
 */
#include "internal/cloud/cloud_http.h"

#include "lib/http/client.h"
#include "lib/http/url.h"

namespace quorvel::cloud {
namespace {

// Wraps a stage and message as the failed side of an expected result.
std::unexpected<CloudFailure> Failure(CloudFailure::Stage stage, std::string message) {
  return std::unexpected(CloudFailure{stage, Error(std::move(message))});
}

// Only host and port are compared; the scheme is not.
bool SameHost(const http::UrlParts& a, const http::UrlParts& b) { return a.host == b.host && a.port == b.port; }

// Only these five statuses are followed; 300 and 304 come back as ordinary replies.
bool IsRedirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

}  // namespace

bool RedirectAllowed(const std::string& from, const std::string& to) {
  auto a = http::ParseUrl(from);
  auto b = http::ParseUrl(to);
  // A URL that fails to parse also refuses the redirect; among parsed pairs only https to http is
  // refused.
  return a && b && !(a->scheme == "https" && b->scheme == "http");
}

bool SameHostAs(const std::string& url, const std::string& origin) {
  auto a = http::ParseUrl(url);
  auto b = http::ParseUrl(origin);
  return a && b && SameHost(*a, *b);
}

// Accepts only letters, digits and the listed symbols, the characters of an HTTP token; an empty
// name is refused.
bool ValidHeaderName(std::string_view name) {
  if (name.empty()) return false;
  for (const char c : name) {
    const bool token_char = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                            std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
    if (!token_char) return false;
  }
  return true;
}

bool ValidHeaderValue(std::string_view value) {
  // Refuses control bytes other than tab, and DEL; bytes from 0x80 up pass, so UTF-8 values are
  // allowed, and an empty value is valid.
  for (const char c : value) {
    const auto byte = static_cast<unsigned char>(c);
    if ((byte < 0x20 && c != '\t') || byte == 0x7f) return false;
  }
  return true;
}

namespace {

// One hop of the exchange: the redirect, if any, is handed back rather than followed.
std::expected<http::Reply, CloudFailure> SendOnce(const CloudRequest& request, const CloudBounds& bounds,
                                                  const std::string& method, const std::optional<std::string>& body,
                                                  const std::string& url, std::chrono::milliseconds left) {
  using Stage = CloudFailure::Stage;
  http::Request call;
  call.method = method;
  call.url = url;
  // Our requests carry no headers of our own but the code header.
  if (body) call.headers.push_back("Content-Type:");
  // Decided per hop from the URL being sent, so a redirect to another host drops the secret and a
  // redirect back adds it again.
  if (request.secret_header_name && SameHostAs(url, request.trusted_origin)) {
    // An empty value is written as "name;", libcurl's form for an empty header; "name:" would
    // remove the header instead.
    call.headers.push_back(*request.secret_header_name +
                           (request.secret_header_value.empty() ? ";" : ": " + request.secret_header_value));
  }
  // Only POST carries a body; a POST without one sends an empty body.
  if (method == "POST") call.body = body ? *body : std::string();
  // The connect timeout never exceeds what is left of the overall deadline.
  call.connect_timeout = std::min(bounds.connect_timeout, left);
  call.total_timeout = left;
  call.max_body = bounds.max_body;

  auto reply = http::Send(call);
  if (reply) return std::move(*reply);
  const http::Failure& failure = reply.error();
  // A setup error before any reply head means the request itself could not be built.
  if (failure.kind == http::Failure::Kind::Setup && !failure.head_complete)
    return Failure(Stage::Build, failure.Text());
  const std::string text = failure.kind == http::Failure::Kind::TooLarge
                               ? "response body larger than " + std::to_string(bounds.max_body) + " bytes"
                               : failure.Text();
  // Nothing arrived from the server yet, so this is a transport failure, with the size text if the
  // limit was hit.
  if (!failure.head_complete) return Failure(Stage::Transport, text);
  // A status arrived: only a 200's body counts as unreadable; other statuses speak for themselves.
  if (failure.status == 200) return Failure(Stage::Body, text);
  // A non-200 status comes back as a reply with whatever body was read; its empty redirect URL
  // keeps the caller from following it.
  return http::Reply{.status = failure.status, .status_line = {}, .body = failure.body, .redirect_url = {}};
}

}  // namespace

std::expected<CloudReply, CloudFailure> SendCloudRequest(const CloudRequest& request, const CloudBounds& bounds) {
  using Stage = CloudFailure::Stage;
  // One deadline for all hops, on the steady clock so wall-clock changes do not move it.
  const auto deadline = std::chrono::steady_clock::now() + bounds.total_timeout;

  auto trusted = http::ParseUrl(request.trusted_origin);
  auto first = http::ParseUrl(request.url);
  // If the request URL parsed, the failure must be the base URL's, so that error is reported;
  // otherwise the request URL's.
  if (!trusted || !first) return Failure(Stage::Build, (first ? trusted : first).error().Message());
  // Checked once, before any hop, since the name and value go into every hop's header list
  // unchanged.
  if (request.secret_header_name &&
      (!ValidHeaderName(*request.secret_header_name) || !ValidHeaderValue(request.secret_header_value))) {
    return Failure(Stage::Build, "invalid header field name or value");
  }

  std::string method = request.method;
  std::optional<std::string> body = request.body;
  std::string url = request.url;
  for (int redirects = 0;; ++redirects) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // Reached when earlier hops used up the total; the message gives the configured total, not the
    // time spent.
    if (left.count() <= 0)
      return Failure(Stage::Transport, "timed out after " + std::to_string(bounds.total_timeout.count()) + " ms");

    auto reply = SendOnce(request, bounds, method, body, url, left);
    if (!reply) return std::unexpected(std::move(reply.error()));
    // A redirect status without a target URL is returned like any other reply.
    if (!IsRedirect(reply->status) || reply->redirect_url.empty())
      return CloudReply{reply->status, std::move(reply->body)};

    // With max_redirects 10, requests with redirects 0 through 10 run and a redirect on the
    // eleventh fails, so at most ten are followed.
    if (redirects + 1 > bounds.max_redirects) {
      return Failure(Stage::Transport, "stopped after " + std::to_string(bounds.max_redirects) + " redirects");
    }
    const std::string next_url = reply->redirect_url;
    if (!http::ParseUrl(next_url, &url)) return Failure(Stage::Transport, "redirect to a malformed URL");
    if (!RedirectAllowed(url, next_url)) return Failure(Stage::Transport, "redirect from https to http refused");
    // 301, 302 and 303 turn a POST into a GET without a body; 307 and 308 keep the method and
    // body.
    if ((reply->status == 301 || reply->status == 302 || reply->status == 303) && method == "POST") {
      method = "GET";
      body.reset();
    }
    url = next_url;
  }
}

}  // namespace quorvel::cloud
