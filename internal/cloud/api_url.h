#pragma once

// Where the cloud API is. Every cloud path of the sign-in is appended to this base URL.

#include <string>

namespace quorvel::cloud {

// The built-in base URL: the build's cloud API origin followed by "/api/v1".
std::string DefaultAPIURL();

// QUORVEL_API when it is set and not empty, otherwise DefaultAPIURL().
std::string APIURL();

// The same choice for a given value of QUORVEL_API (nullptr when unset).
std::string APIURLFrom(const char* environment_value);

}  // namespace quorvel::cloud
