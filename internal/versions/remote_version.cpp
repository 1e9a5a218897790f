#include "internal/versions/remote_version.h"

#include <curl/curl.h>

#include <algorithm>
#include <memory>
#include <mutex>

namespace quorvel::versions {
namespace {

struct Exchange {
  std::string body;
  bool head_complete = false;  // the reply's status line and headers have arrived
};

size_t OnBody(char* data, size_t size, size_t count, void* user) {
  static_cast<Exchange*>(user)->body.append(data, size * count);
  return size * count;
}

size_t OnHeader(char* data, size_t size, size_t count, void* user) {
  std::string_view line(data, size * count);
  // The empty line ends a head; a redirect or "100 Continue" head is followed by another.
  auto* exchange = static_cast<Exchange*>(user);
  if (line == "\r\n" || line == "\n") {
    exchange->head_complete = true;
  } else if (line.starts_with("HTTP/")) {
    exchange->head_complete = false;
  }
  return size * count;
}

Error CurlError(CURLcode code, const char* detail) {
  std::string text = curl_easy_strerror(code);
  if (detail[0] != '\0') text += std::string(": ") + detail;
  return Error(text);
}

}  // namespace

Result<std::string> FetchText(const std::string& url, std::chrono::milliseconds timeout) {
  static std::once_flag curl_ready;
  std::call_once(curl_ready, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });

  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), &curl_easy_cleanup);
  if (!curl) return Fail("failed to create remote version request", Error("curl_easy_init failed"));

  Exchange exchange;
  char detail[CURL_ERROR_SIZE] = {};
  CURL* handle = curl.get();
  CURLcode setup = CURLE_OK;
  for (CURLcode code : {
           curl_easy_setopt(handle, CURLOPT_URL, url.c_str()),
           curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https"),
           curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "http,https"),
           curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L),
           curl_easy_setopt(handle, CURLOPT_MAXREDIRS, 10L),
           // 0 would mean no limit at all.
           curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, std::max(1L, static_cast<long>(timeout.count()))),
           curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L),
           curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, detail),
           curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &OnBody),
           curl_easy_setopt(handle, CURLOPT_WRITEDATA, &exchange),
           curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, &OnHeader),
           curl_easy_setopt(handle, CURLOPT_HEADERDATA, &exchange),
       }) {
    if (setup == CURLE_OK) setup = code;
  }
  if (setup != CURLE_OK) return Fail("failed to create remote version request", CurlError(setup, ""));

  CURLcode result = curl_easy_perform(handle);
  if (result == CURLE_URL_MALFORMAT || result == CURLE_UNSUPPORTED_PROTOCOL) {
    return Fail("failed to create remote version request", CurlError(result, detail));
  }
  if (result != CURLE_OK && !exchange.head_complete) {
    return Fail("failed to send remote version request", CurlError(result, detail));
  }
  if (result != CURLE_OK) return Fail("failed to read remote version response", CurlError(result, detail));
  return exchange.body;
}

}  // namespace quorvel::versions
