/*
 * Picks the cloud API base URL: a set, non-empty QUORVEL_API wins, otherwise the build's origin
 * with "/api/v1" appended; building without that origin stops with an error.
 */
#include "internal/auth/api_url.h"

#include <cstdlib>

#ifndef QUORVEL_CLOUD_API_ORIGIN
#error "QUORVEL_CLOUD_API_ORIGIN is a build setting"
#endif

namespace quorvel::auth {

std::string DefaultAPIURL() { return std::string(QUORVEL_CLOUD_API_ORIGIN) + "/api/v1"; }

std::string APIURLFrom(const char* environment_value) {
  if (environment_value != nullptr && *environment_value != '\0') return environment_value;
  return DefaultAPIURL();
}

std::string APIURL() { return APIURLFrom(std::getenv("QUORVEL_API")); }

}  // namespace quorvel::auth
