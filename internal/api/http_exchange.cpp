/*
 * Sends one HTTP/1.1 request to a local service over a Unix socket, using a fresh libcurl easy
 * handle, and returns the status, the status text and the body. Exchange sets up the handle, then
 * OnHeader and OnBody fill one Transfer that both reach through curl's user pointer. OnBody caps
 * the body at the target's limit, or refuses it entirely for status-only requests. Exchange then
 * turns curl's result code, together with the Transfer flags, into either a reply or an Error.
 */
#include "internal/api/http_exchange.h"

#include <curl/curl.h>

#include <memory>
#include <string>
#include <mutex>

namespace quorvel::api {
namespace {

constexpr std::string_view kBaseURL = "http://localhost";

struct EasyDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

// curl_global_init is not thread-safe, so call_once runs it once even when Exchange is called from
// several threads.
void GlobalInitOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// One request's state, shared by both callbacks. headers_done tells a deliberate body refusal
// apart from an earlier failure; too_long marks a body cut at max_body.
struct Transfer {
  HttpReply reply;
  bool status_only = false;
  bool headers_done = false;
  std::size_t max_body = 0;
  bool too_long = false;
};

// Called once per header line. The text after the first space of the status line is kept, so
// "HTTP/1.1 404 Not Found" gives "404 Not Found". Returning the full size tells curl the line was
// taken.
std::size_t OnHeader(char* data, std::size_t size, std::size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  std::string_view line(data, size * count);
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
  if (line.starts_with("HTTP/")) {
    // A new status line (after an interim 1xx reply, say) starts the headers again.
    transfer.headers_done = false;
    const auto space = line.find(' ');
    transfer.reply.status_line = space == std::string_view::npos ? std::string() : std::string(line.substr(space + 1));
  } else if (line.empty()) {
    transfer.headers_done = true;
  }
  return size * count;
}

std::size_t OnBody(char* data, std::size_t size, std::size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  // Refusing the body ends the transfer; Exchange treats that as a complete reply.
  if (transfer.status_only) return 0;
  // Compares against the remaining room rather than summing, so nothing can overflow and the body
  // never exceeds max_body: with a limit of 10 and 8 bytes stored, a 3-byte chunk is refused.
  if (size * count > transfer.max_body - transfer.reply.body.size()) {
    transfer.too_long = true;
    return 0;
  }
  transfer.reply.body.append(data, size * count);
  return size * count;
}

// detail is curl's error buffer; when curl wrote nothing into it, the generic text for the code is
// used.
std::unexpected<Error> ExecuteError(CURLcode code, const char* detail) {
  std::string text = detail[0] != '\0' ? detail : curl_easy_strerror(code);
  return Fail("failed to execute http request: " + text);
}

}  // namespace

Result<HttpReply> Exchange(const HttpTarget& target, const HttpRequest& request) {
  GlobalInitOnce();
  std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
  if (!easy) return Fail("failed to create http request: cannot create a transfer handle");
  CURL* h = easy.get();

  std::unique_ptr<curl_slist, SlistDeleter> headers;
  // On failure curl_slist_append returns null and leaves the old list intact. On success the
  // returned head can be the same pointer already held, so release comes first to keep reset from
  // freeing the list it adopts.
  const auto add_header = [&headers](const char* header) {
    curl_slist* grown = curl_slist_append(headers.get(), header);
    if (grown != nullptr) {
      (void)headers.release();
      headers.reset(grown);
    }
    return grown != nullptr;
  };

  const std::string url = std::string(kBaseURL) + std::string(request.path);
  const std::string method(request.method);
  Transfer transfer;
  transfer.status_only = request.status_only;
  transfer.max_body = target.max_reply_bytes;
  char detail[CURL_ERROR_SIZE] = {};

  bool ok = curl_easy_setopt(h, CURLOPT_URL, url.c_str()) == CURLE_OK;
  ok = ok && curl_easy_setopt(h, CURLOPT_UNIX_SOCKET_PATH, target.socket_path.c_str()) == CURLE_OK;
  // The service is local: an http_proxy in the environment must not reroute it.
  ok = ok && curl_easy_setopt(h, CURLOPT_PROXY, "") == CURLE_OK;
  // Only plain http is allowed.
  ok = ok && curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http") == CURLE_OK;
  ok = ok && curl_easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1)) == CURLE_OK;
  // A new connection is opened for each request and closed afterwards.
  ok = ok && curl_easy_setopt(h, CURLOPT_FRESH_CONNECT, 1L) == CURLE_OK;
  ok = ok && curl_easy_setopt(h, CURLOPT_FORBID_REUSE, 1L) == CURLE_OK;
  // Keeps curl from using signals for its timeouts, which matters when other threads are running.
  ok = ok && curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L) == CURLE_OK;
  ok = ok && curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(target.connect_timeout.count())) == CURLE_OK;
  ok = ok && curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(target.total_timeout.count())) == CURLE_OK;
  // A declared length over the limit is refused before any of the body is read.
  ok = ok && curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(target.max_reply_bytes)) == CURLE_OK;
  ok = ok && curl_easy_setopt(h, CURLOPT_USERAGENT, "quorvel-tray") == CURLE_OK;
  ok = ok && curl_easy_setopt(h, CURLOPT_ERRORBUFFER, detail) == CURLE_OK;
  ok = ok && curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &OnHeader) == CURLE_OK;
  ok = ok && curl_easy_setopt(h, CURLOPT_HEADERDATA, &transfer) == CURLE_OK;
  ok = ok && curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &OnBody) == CURLE_OK;
  ok = ok && curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer) == CURLE_OK;
  if (request.json_body) {
    // The empty "Expect:" removes curl's 100-continue header, so the body is sent without waiting.
    ok = ok && add_header("Content-Type: application/json") && add_header("Expect:");
    // The size is set explicitly, so the body is not measured up to a NUL byte; setting POSTFIELDS
    // makes the request a POST.
    ok = ok && curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.json_body->size())) == CURLE_OK;
    ok = ok && curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.json_body->c_str()) == CURLE_OK;
  }
  // GET is curl's default and POST follows from the body, so only other verbs need a custom
  // method.
  if (method != "GET" && method != "POST") {
    ok = ok && curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method.c_str()) == CURLE_OK;
  }
  if (headers) ok = ok && curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get()) == CURLE_OK;
  if (!ok) return Fail("failed to create http request: cannot set up the transfer");

  const CURLcode code = curl_easy_perform(h);
  // A refused body shows up as a write error; it counts as success only after a complete header
  // block.
  const bool body_refused = code == CURLE_WRITE_ERROR && transfer.status_only && transfer.headers_done;
  // Checked before other errors, so that a limit hit, whether from the declared length or from the
  // bytes received, reports the limit.
  if (transfer.too_long || code == CURLE_FILESIZE_EXCEEDED) {
    return Fail("failed to execute http request: reply body exceeds " + std::to_string(target.max_reply_bytes) + " bytes");
  }
  if (code != CURLE_OK && !body_refused) return ExecuteError(code, detail);
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &transfer.reply.status);
  return std::move(transfer.reply);
}

}  // namespace quorvel::api
