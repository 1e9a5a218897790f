/*
 * Runs curl_global_init at most once per process and reports whether that one call succeeded.
 */
#include "lib/http/curl_handles.h"

#include <mutex>

namespace quorvel::http {

bool InitCurlOnce() {
  static std::once_flag once;
  static CURLcode result = CURLE_FAILED_INIT;
  std::call_once(once, [] { result = curl_global_init(CURL_GLOBAL_DEFAULT); });
  return result == CURLE_OK;
}

}  // namespace quorvel::http
