/*
 * Parses a URL with libcurl's URL API and splits the query by hand, so tests can compare the
 * scheme, host, port, decoded path and decoded query fields with what was intended. A URL that
 * curl rejects, or one carrying a fragment, gives nullopt.
 */
#pragma once

// Test helper: reads a URL back with libcurl's parser (link CURL::libcurl), so that tests check
// what a client would see rather than what our encoder meant to write.

#include <curl/curl.h>

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace quorvel::launch::clients::safetext::test {

struct ParsedURL {
  std::string scheme, host, port;
  std::string path;                          // decoded
  std::map<std::string, std::string> query;  // decoded names and values
  // Counts every field, so a repeated name still shows even though the map keeps it only once.
  size_t query_fields = 0;                   // including repeats
};

inline std::string PercentDecode(std::string_view text) {
  std::string decoded;
  for (size_t i = 0; i < text.size(); ++i) {
    // Each "%" and the two characters after it become one byte, read as hex.
    if (text[i] == '%' && i + 2 < text.size()) {
      decoded += static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16));
      i += 2;
    } else {
      decoded += text[i];
    }
  }
  return decoded;
}

inline std::optional<ParsedURL> ParseURL(const std::string& url) {
  CURLU* handle = curl_url();
  if (handle == nullptr) return std::nullopt;
  std::optional<ParsedURL> parsed;
  // CURLU_NON_SUPPORT_SCHEME lets curl parse schemes it does not itself handle.
  if (curl_url_set(handle, CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK) {
    // curl_url_get hands out a copy that the caller frees with curl_free; an absent part gives
    // nullopt.
    const auto part = [&](CURLUPart which) -> std::optional<std::string> {
      char* value = nullptr;
      if (curl_url_get(handle, which, &value, 0) != CURLUE_OK) return std::nullopt;
      std::string text = value;
      curl_free(value);
      return text;
    };
    parsed.emplace();
    parsed->scheme = part(CURLUPART_SCHEME).value_or("");
    parsed->host = part(CURLUPART_HOST).value_or("");
    parsed->port = part(CURLUPART_PORT).value_or("");
    parsed->path = PercentDecode(part(CURLUPART_PATH).value_or(""));
    const std::string query = part(CURLUPART_QUERY).value_or("");
    size_t start = 0;
    while (!query.empty() && start <= query.size()) {
      size_t end = query.find('&', start);
      if (end == std::string::npos) end = query.size();
      const std::string field = query.substr(start, end - start);
      const size_t equals = field.find('=');
      // A field without "=" maps to an empty value, and a later repeat overwrites an earlier one.
      parsed->query[PercentDecode(field.substr(0, equals))] =
          equals == std::string::npos ? "" : PercentDecode(field.substr(equals + 1));
      ++parsed->query_fields;
      start = end + 1;
    }
    if (part(CURLUPART_FRAGMENT)) parsed.reset();  // a fragment is never intended
  }
  // Reached on every path once the handle exists, so it is freed whether or not parsing worked.
  curl_url_cleanup(handle);
  return parsed;
}

}  // namespace quorvel::launch::clients::safetext::test
