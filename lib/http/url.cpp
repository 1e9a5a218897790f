/*
 * Parses a URL with libcurl's CURLU parser. When a base is given, it is set first so that the
 * reference set second is resolved against it. The result keeps only the lower-cased scheme, the
 * lower-cased host and the port. Any scheme other than http or https is refused.
 */
#include "lib/http/url.h"

#include "lib/http/curl_handles.h"
#include "lib/text/text.h"

namespace quorvel::http {
namespace {

std::string Part(CURLU* url, CURLUPart part, unsigned flags = 0) {
  char* value = nullptr;
  // A failed lookup, or a part that is absent, gives an empty string rather than an error.
  if (curl_url_get(url, part, &value, flags) != CURLUE_OK || value == nullptr) return {};
  std::string text(value);
  curl_free(value);
  return text;
}

}  // namespace

Result<UrlParts> ParseUrl(const std::string& reference, const std::string* base) {
  UrlHandle url(curl_url());
  if (!url) return Fail("out of memory");
  if (base != nullptr && curl_url_set(url.get(), CURLUPART_URL, base->c_str(), 0) != CURLUE_OK)
    return Fail("malformed URL");
  if (curl_url_set(url.get(), CURLUPART_URL, reference.c_str(), 0) != CURLUE_OK) return Fail("malformed URL");
  UrlParts parts{text::ToLower(Part(url.get(), CURLUPART_SCHEME)), text::ToLower(Part(url.get(), CURLUPART_HOST)),
                 Part(url.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT)};
  if (parts.scheme != "http" && parts.scheme != "https")
    return Fail("unsupported protocol scheme \"" + parts.scheme + "\"");
  return parts;
}

}  // namespace quorvel::http
