/*
 * Chooses the cloud API base URL: a set, non-empty QUORVEL_API wins, otherwise the build-time
 * origin followed by "/api/v1".
 */
#include "internal/cloud/api_url.h"

#include <cstdlib>
#include <string_view>

#ifndef QUORVEL_CLOUD_API_ORIGIN
#error "QUORVEL_CLOUD_API_ORIGIN is a build setting"
#endif

namespace quorvel::cloud {

std::string DefaultAPIURL() {
  constexpr std::string_view kOrigin = QUORVEL_CLOUD_API_ORIGIN;
  constexpr std::string_view kPath = "/api/v1";
  std::string url;
  // Reserving the exact joined length lets the two appends share one allocation.
  url.reserve(kOrigin.size() + kPath.size());
  url.append(kOrigin).append(kPath);
  return url;
}

std::string APIURLFrom(const char* environment_value) {
  if (environment_value != nullptr && *environment_value != '\0') return environment_value;
  return DefaultAPIURL();
}

std::string APIURL() { return APIURLFrom(std::getenv("QUORVEL_API")); }

}  // namespace quorvel::cloud
