#include "lib/http/client.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdlib>
#include <string_view>

#include "lib/http/curl_handles.h"
#include "lib/text/excerpt.h"

namespace quorvel::http {
namespace {

struct Exchange {
  bool head_only = false;
  std::optional<std::size_t> max_body;
  const std::stop_token* stop = nullptr;

  std::string status_line;
  long status = 0;
  bool head_complete = false;
  std::string body;
  bool too_large = false;
  std::size_t declared_length = 0;  // Content-Length of the final head, 0 when none
};

// The length a "Content-Length:" line declares; 0 for any other line.
std::size_t DeclaredLength(std::string_view line) {
  constexpr std::string_view kName = "content-length:";
  if (line.size() <= kName.size()) return 0;
  for (std::size_t i = 0; i < kName.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(line[i])) != kName[i]) return 0;
  }
  std::string_view value = line.substr(kName.size());
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  std::size_t length = 0;
  if (std::from_chars(value.data(), value.data() + value.size(), length).ec != std::errc()) return 0;
  return length;
}

std::size_t OnHeader(char* data, std::size_t size, std::size_t count, void* user) {
  auto& exchange = *static_cast<Exchange*>(user);
  std::string_view line(data, size * count);
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
  if (line.starts_with("HTTP/")) {
    // A new head: after an interim 1xx reply, or a redirect that libcurl follows.
    exchange.head_complete = false;
    const std::size_t space = line.find(' ');
    // The reason phrase is the peer's text and callers quote the line in their errors.
    exchange.status_line = space == std::string_view::npos ? std::string() : text::Excerpt(line.substr(space + 1));
    exchange.status = std::atol(exchange.status_line.substr(0, 3).c_str());
    exchange.declared_length = 0;
  } else if (const std::size_t declared = DeclaredLength(line); declared > 0) {
    exchange.declared_length = declared;
  } else if (line.empty() && exchange.status >= 200) {
    exchange.head_complete = true;
  }
  return size * count;
}

std::size_t OnBody(char* data, std::size_t size, std::size_t count, void* user) {
  auto& exchange = *static_cast<Exchange*>(user);
  // Refusing the body ends the exchange; Send counts that as a complete reply.
  if (exchange.head_only) return 0;
  const std::size_t n = size * count;
  if (exchange.max_body && n > *exchange.max_body - exchange.body.size()) {
    exchange.too_large = true;
    return 0;
  }
  // Room for the declared body at once: growing an 800 kB reply chunk by chunk copies it again
  // and again. Only within the caller's bound, which a declared length need not respect.
  if (exchange.body.empty() && exchange.max_body && exchange.declared_length > n) {
    exchange.body.reserve(std::min(exchange.declared_length, *exchange.max_body));
  }
  // Grown by doubling as usual, but never past the bound: a body just under it must not take
  // twice its size (and three times while the bytes move).
  const std::size_t needed = exchange.body.size() + n;
  if (needed > exchange.body.capacity()) {
    std::size_t grown = std::max(needed, 2 * exchange.body.capacity());
    if (exchange.max_body) grown = std::min(grown, std::max(needed, *exchange.max_body));
    exchange.body.reserve(grown);
  }
  exchange.body.append(data, n);
  return n;
}

int OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<const Exchange*>(user)->stop->stop_requested() ? 1 : 0;
}

// Every header line of the request, or nullptr when the list could not be built.
HeaderList BuildHeaders(const Request& request, bool& ok) {
  HeaderList list;
  const auto add = [&](const char* line) {
    curl_slist* grown = curl_slist_append(list.get(), line);
    if (grown == nullptr) return false;
    (void)list.release();  // now owned by `grown`
    list.reset(grown);
    return true;
  };
  ok = true;
  for (const std::string& line : request.headers) ok = ok && add(line.c_str());
  // A body goes at once: no waiting for "100 Continue".
  if (request.body) ok = ok && add("Expect:");
  return list;
}

bool SetMethodAndBody(CURL* h, const Request& request) {
  if (request.method == "GET") return curl_easy_setopt(h, CURLOPT_HTTPGET, 1L) == CURLE_OK;
  bool ok = true;
  if (request.body || request.method == "POST") {
    const std::string& body = request.body ? *request.body : std::string();
    ok = curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size())) == CURLE_OK;
    ok = ok && curl_easy_setopt(h, CURLOPT_COPYPOSTFIELDS, body.c_str()) == CURLE_OK;
  }
  if (request.method != "POST")
    ok = ok && curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str()) == CURLE_OK;
  return ok;
}

bool SetOptions(CURL* h, const Request& request, Exchange& exchange, curl_slist* headers, char* detail) {
  bool ok = curl_easy_setopt(h, CURLOPT_URL, request.url.c_str()) == CURLE_OK;
  ok = ok && curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, request.protocols.c_str()) == CURLE_OK;
  if (!request.unix_socket.empty()) {
    ok = ok && curl_easy_setopt(h, CURLOPT_UNIX_SOCKET_PATH, request.unix_socket.c_str()) == CURLE_OK;
  }
  if (!request.use_environment_proxy) ok = ok && curl_easy_setopt(h, CURLOPT_PROXY, "") == CURLE_OK;
  if (request.fresh_connection) {
    ok = ok && curl_easy_setopt(h, CURLOPT_FRESH_CONNECT, 1L) == CURLE_OK;
    ok = ok && curl_easy_setopt(h, CURLOPT_FORBID_REUSE, 1L) == CURLE_OK;
  }
  if (request.max_redirects > 0) {
    ok = ok && curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L) == CURLE_OK;
    ok = ok && curl_easy_setopt(h, CURLOPT_MAXREDIRS, static_cast<long>(request.max_redirects)) == CURLE_OK;
    ok = ok && curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, request.protocols.c_str()) == CURLE_OK;
  }
  ok = ok && curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L) == CURLE_OK;
  if (request.connect_timeout.count() > 0) {
    ok = ok &&
         curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.connect_timeout.count())) == CURLE_OK;
  }
  if (request.total_timeout.count() > 0) {
    ok = ok && curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(request.total_timeout.count())) == CURLE_OK;
  }
  if (request.max_body && request.refuse_declared_oversize) {
    ok = ok && curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(*request.max_body)) == CURLE_OK;
  }
  if (!request.user_agent.empty())
    ok = ok && curl_easy_setopt(h, CURLOPT_USERAGENT, request.user_agent.c_str()) == CURLE_OK;
  if (headers != nullptr) ok = ok && curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers) == CURLE_OK;
  ok = ok && curl_easy_setopt(h, CURLOPT_ERRORBUFFER, detail) == CURLE_OK;
  ok = ok && curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &OnHeader) == CURLE_OK;
  ok = ok && curl_easy_setopt(h, CURLOPT_HEADERDATA, &exchange) == CURLE_OK;
  ok = ok && curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &OnBody) == CURLE_OK;
  ok = ok && curl_easy_setopt(h, CURLOPT_WRITEDATA, &exchange) == CURLE_OK;
  if (request.stop.stop_possible()) {
    ok = ok && curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L) == CURLE_OK;
    ok = ok && curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &OnProgress) == CURLE_OK;
    ok = ok && curl_easy_setopt(h, CURLOPT_XFERINFODATA, &exchange) == CURLE_OK;
  }
  return ok && SetMethodAndBody(h, request);
}

Failure::Kind KindOf(CURLcode code, const Exchange& exchange) {
  if (exchange.too_large || code == CURLE_FILESIZE_EXCEEDED) return Failure::Kind::TooLarge;
  if (code == CURLE_ABORTED_BY_CALLBACK && exchange.stop != nullptr && exchange.stop->stop_requested()) {
    return Failure::Kind::Aborted;
  }
  switch (code) {
    case CURLE_URL_MALFORMAT:
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_OUT_OF_MEMORY:
    case CURLE_FAILED_INIT: return Failure::Kind::Setup;
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT: return Failure::Kind::Connect;
    default: return Failure::Kind::Transfer;
  }
}

std::unexpected<Failure> SetupFailure(std::string detail) {
  return std::unexpected(Failure{.kind = Failure::Kind::Setup,
                                 .detail = std::move(detail),
                                 .code_text = curl_easy_strerror(CURLE_FAILED_INIT),
                                 .os_error = 0,
                                 .head_complete = false,
                                 .status = 0,
                                 .body = {}});
}

// The handle for one exchange. Exchanges that keep no connection share one handle per thread, reset
// each time, so that its set-up (an event loop of its own among it) is paid once per thread rather
// than once per exchange; any other gets a handle of its own (`owned`), so that no connection
// outlives it unasked.
CURL* HandleFor(const Request& request, EasyHandle& owned) {
  if (!request.fresh_connection) {
    owned.reset(curl_easy_init());
    return owned.get();
  }
  thread_local EasyHandle kept;
  if (kept) {
    curl_easy_reset(kept.get());
  } else {
    kept.reset(curl_easy_init());
  }
  return kept.get();
}

}  // namespace

std::expected<Reply, Failure> Send(const Request& request) {
  if (!InitCurlOnce()) return SetupFailure("cannot initialise libcurl");
  EasyHandle owned;
  CURL* h = HandleFor(request, owned);
  if (h == nullptr) return SetupFailure("cannot create a transfer handle");

  Exchange exchange;
  if (request.body_storage != nullptr) {
    exchange.body = std::move(*request.body_storage);
    exchange.body.clear();
  }
  exchange.head_only = request.head_only;
  exchange.max_body = request.max_body;
  exchange.stop = &request.stop;
  char detail[CURL_ERROR_SIZE] = {};
  bool headers_ok = false;
  const HeaderList headers = BuildHeaders(request, headers_ok);
  if (!headers_ok) return SetupFailure("out of memory");
  if (!SetOptions(h, request, exchange, headers.get(), detail)) return SetupFailure("cannot set up the transfer");

  const CURLcode code = curl_easy_perform(h);
  const bool head_was_enough = code == CURLE_WRITE_ERROR && request.head_only && exchange.head_complete;
  if (code != CURLE_OK && !head_was_enough) {
    long os_error = 0;
    curl_easy_getinfo(h, CURLINFO_OS_ERRNO, &os_error);
    return std::unexpected(Failure{.kind = KindOf(code, exchange),
                                   .detail = detail,
                                   .code_text = curl_easy_strerror(code),
                                   .os_error = static_cast<int>(os_error),
                                   .head_complete = exchange.head_complete,
                                   .status = exchange.head_complete ? exchange.status : 0,
                                   .body = std::move(exchange.body)});
  }
  Reply reply;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &reply.status);
  reply.status_line = std::move(exchange.status_line);
  reply.body = std::move(exchange.body);
  char* location = nullptr;
  if (curl_easy_getinfo(h, CURLINFO_REDIRECT_URL, &location) == CURLE_OK && location != nullptr)
    reply.redirect_url = location;
  return reply;
}

}  // namespace quorvel::http
