/*
 * Sends one cloud HTTP request through libcurl and follows redirects itself, with a fresh handle
 * for each hop. SendCloudRequest first checks the URLs and the optional secret header. Each pass
 * of its loop then builds a header list, wires OnBody and OnHeader to a shared Exchange, performs
 * the request, and either returns the reply or moves on to the Location target. One deadline
 * covers every hop, and each failure is tagged with its stage: building, transport or reading the
 * body.
 */
#include "internal/auth/cloud_http.h"

#include <curl/curl.h>

#include <memory>
#include <mutex>

#include "lib/text/text.h"

namespace quorvel::auth {
namespace {

struct EasyDeleter {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct UrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
struct ListDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
using Easy = std::unique_ptr<CURL, EasyDeleter>;
using Url = std::unique_ptr<CURLU, UrlDeleter>;
using List = std::unique_ptr<curl_slist, ListDeleter>;

std::unexpected<CloudFailure> Failure(CloudFailure::Stage stage, std::string message) {
  return std::unexpected(CloudFailure{stage, Error(std::move(message))});
}

std::string UrlPart(CURLU* url, CURLUPart part, unsigned flags = 0) {
  char* value = nullptr;
  if (curl_url_get(url, part, &value, flags) != CURLUE_OK || value == nullptr) return {};
  std::string text(value);
  curl_free(value);
  return text;
}

struct ParsedUrl {
  std::string scheme, host, port;
};

// Parses an absolute URL, or `reference` against `base` when a base is given.
Result<ParsedUrl> Parse(const std::string& reference, const std::string* base = nullptr) {
  Url url(curl_url());
  if (!url) return Fail("out of memory");
  if (base != nullptr && curl_url_set(url.get(), CURLUPART_URL, base->c_str(), 0) != CURLUE_OK) return Fail("malformed URL");
  if (curl_url_set(url.get(), CURLUPART_URL, reference.c_str(), 0) != CURLUE_OK) return Fail("malformed URL");
  ParsedUrl parsed{text::ToLower(UrlPart(url.get(), CURLUPART_SCHEME)), text::ToLower(UrlPart(url.get(), CURLUPART_HOST)),
                   UrlPart(url.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT)};
  if (parsed.scheme != "http" && parsed.scheme != "https") return Fail("unsupported protocol scheme \"" + parsed.scheme + "\"");
  return parsed;
}

bool SameHost(const ParsedUrl& a, const ParsedUrl& b) { return a.host == b.host && a.port == b.port; }

struct Exchange {
  std::string body;
  std::size_t max_body = 0;
  bool body_too_large = false;
  bool headers_done = false;
  long status = 0;
};

// Appends each chunk unless it would push the body past max_body. Returning 0 instead of n makes
// libcurl abort the transfer, and body_too_large lets the caller name the reason. For example,
// with max_body 1000 and 900 bytes held, a 200-byte chunk fails.
size_t OnBody(char* data, size_t size, size_t count, void* user) {
  auto* exchange = static_cast<Exchange*>(user);
  const size_t n = size * count;
  if (exchange->body.size() + n > exchange->max_body) {
    exchange->body_too_large = true;
    return 0;
  }
  exchange->body.append(data, n);
  return n;
}

size_t OnHeader(char* data, size_t size, size_t count, void* user) {
  auto* exchange = static_cast<Exchange*>(user);
  const std::string_view line(data, size * count);
  // Every status line overwrites status, so an interim 1xx is replaced by the final one. "HTTP/1.1
  // 404 Not Found" reads the three characters after the first space and gives 404; a line with no
  // space gives 0.
  if (line.starts_with("HTTP/")) {
    const size_t space = line.find(' ');
    exchange->status = space == std::string_view::npos ? 0 : std::atol(std::string(line.substr(space + 1, 3)).c_str());
  } else if (text::TrimSpace(line).empty() && exchange->status >= 200) {
    exchange->headers_done = true;
  }
  return size * count;
}

void InitCurlOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

bool IsRedirect(long status) { return status == 301 || status == 302 || status == 303 || status == 307 || status == 308; }

}  // namespace

// Refuses only a move from https to http; same-scheme hops and http to https pass, and a URL that
// fails to parse is refused.
bool RedirectAllowed(const std::string& from, const std::string& to) {
  auto a = Parse(from);
  auto b = Parse(to);
  return a && b && !(a->scheme == "https" && b->scheme == "http");
}

bool SameHostAs(const std::string& url, const std::string& origin) {
  auto a = Parse(url);
  auto b = Parse(origin);
  return a && b && SameHost(*a, *b);
}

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
  for (const char c : value) {
    const auto byte = static_cast<unsigned char>(c);
    // Control bytes other than tab (CR and LF among them) and DEL are refused, so a value cannot
    // end the header line; bytes from 0x80 up pass.
    if ((byte < 0x20 && c != '\t') || byte == 0x7f) return false;
  }
  return true;
}

std::expected<CloudReply, CloudFailure> SendCloudRequest(const CloudRequest& request, const CloudBounds& bounds) {
  using Stage = CloudFailure::Stage;
  InitCurlOnce();
  const auto deadline = std::chrono::steady_clock::now() + bounds.total_timeout;

  auto trusted = Parse(request.trusted_origin);
  auto first = Parse(request.url);
  if (!trusted || !first) return Failure(Stage::Build, (first ? trusted : first).error().Message());
  if (request.secret_header_name &&
      (!ValidHeaderName(*request.secret_header_name) || !ValidHeaderValue(request.secret_header_value))) {
    return Failure(Stage::Build, "invalid header field name or value");
  }

  std::string method = request.method;
  std::optional<std::string> body = request.body;
  std::string url = request.url;
  for (int redirects = 0;; ++redirects) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return Failure(Stage::Transport, "timed out after " + std::to_string(bounds.total_timeout.count()) + " ms");

    Easy easy(curl_easy_init());
    if (!easy) return Failure(Stage::Build, "could not create an HTTP handle");
    CURL* h = easy.get();
    Exchange exchange;
    exchange.max_body = bounds.max_body;
    char detail[CURL_ERROR_SIZE] = {};

    curl_slist* raw_list = nullptr;
    // Our requests carry no headers of our own but the code header.
    raw_list = curl_slist_append(raw_list, "Expect:");
    if (body) raw_list = curl_slist_append(raw_list, "Content-Type:");
    std::string secret_line;
    // The secret header goes out only while the current URL has the trusted origin's host and
    // port, so a redirect to another host never receives it.
    if (request.secret_header_name && SameHostAs(url, request.trusted_origin)) {
      // libcurl sends an empty-valued header only when it is written as "Name;"; a bare "Name:"
      // would remove the header instead.
      secret_line = *request.secret_header_name + (request.secret_header_value.empty() ? ";" : ": " + request.secret_header_value);
      raw_list = curl_slist_append(raw_list, secret_line.c_str());
    }
    List headers(raw_list);
    if (!headers) return Failure(Stage::Build, "out of memory");

    bool ok = curl_easy_setopt(h, CURLOPT_URL, url.c_str()) == CURLE_OK;
    ok = ok && curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK;
    ok = ok && curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L) == CURLE_OK;
    ok = ok && curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L) == CURLE_OK;
    // The deadline is shared across hops. For example, with total_timeout 10000 ms and 7000 ms
    // spent on earlier hops, this hop gets 3000 ms as its whole timeout and no more than that for
    // connecting.
    ok = ok && curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(std::min(bounds.connect_timeout, left).count())) == CURLE_OK;
    ok = ok && curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(left.count())) == CURLE_OK;
    ok = ok && curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get()) == CURLE_OK;
    ok = ok && curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, OnBody) == CURLE_OK;
    ok = ok && curl_easy_setopt(h, CURLOPT_WRITEDATA, &exchange) == CURLE_OK;
    ok = ok && curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, OnHeader) == CURLE_OK;
    ok = ok && curl_easy_setopt(h, CURLOPT_HEADERDATA, &exchange) == CURLE_OK;
    ok = ok && curl_easy_setopt(h, CURLOPT_ERRORBUFFER, detail) == CURLE_OK;
    if (method == "POST") {
      const std::string& payload = body ? *body : std::string();
      // The size is set before COPYPOSTFIELDS so libcurl copies exactly payload.size() bytes;
      // because libcurl keeps a copy, payload need not outlive the call. Any method other than
      // POST is sent as GET.
      ok = ok && curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(payload.size())) == CURLE_OK;
      ok = ok && curl_easy_setopt(h, CURLOPT_COPYPOSTFIELDS, payload.c_str()) == CURLE_OK;
    } else {
      ok = ok && curl_easy_setopt(h, CURLOPT_HTTPGET, 1L) == CURLE_OK;
    }
    if (!ok) return Failure(Stage::Build, "could not set up the HTTP request");

    const CURLcode code = curl_easy_perform(h);
    if (code != CURLE_OK) {
      const std::string text = exchange.body_too_large ? "response body larger than " + std::to_string(bounds.max_body) + " bytes"
                               : detail[0] != '\0'      ? std::string(detail)
                                                        : std::string(curl_easy_strerror(code));
      if (!exchange.headers_done) return Failure(Stage::Transport, text);
      // A status arrived: only a 200's body counts as unreadable; other statuses speak for themselves.
      if (exchange.status == 200) return Failure(Stage::Body, text);
      // A failure after a final non-200 status still returns that status and whatever body
      // arrived; the caller judges the reply by its status.
      return CloudReply{exchange.status, std::move(exchange.body)};
    }
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    char* location = nullptr;
    curl_easy_getinfo(h, CURLINFO_REDIRECT_URL, &location);
    if (!IsRedirect(status) || location == nullptr) return CloudReply{status, std::move(exchange.body)};

    // With max_redirects 3, the fourth redirect fails here; with 0, any redirect fails.
    if (redirects + 1 > bounds.max_redirects) {
      return Failure(Stage::Transport, "stopped after " + std::to_string(bounds.max_redirects) + " redirects");
    }
    const std::string next_url = location;
    if (!Parse(next_url, &url)) return Failure(Stage::Transport, "redirect to a malformed URL");
    if (!RedirectAllowed(url, next_url)) return Failure(Stage::Transport, "redirect from https to http refused");
    // 301, 302 and 303 turn a POST into a GET with no body; 307 and 308 keep both the method and
    // the body.
    if (status == 301 || status == 302 || status == 303) {
      if (method == "POST") {
        method = "GET";
        body.reset();
      }
    }
    url = next_url;
  }
}

}  // namespace quorvel::auth
