#pragma once

// The client token a signed-in user holds: a JSON Web Token in ~/.quorvel/client_token, which the
// tray only reads. It is decoded without checking its signature; only "user_email" and "exp" count.
// Nothing here logs; the token itself never appears in an error text.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "lib/errors/error.h"
#include "lib/jwt/jwt.h"

namespace quorvel::cloud {

// homeDir/.quorvel/client_token
std::string ClientTokenFile(std::string_view home_dir);

// The file's content without its trailing line feeds (carriage returns stay). A missing file
// reads "please login first (no token found in <path>)"; other read failures come back as the
// system reports them ("open <path>: permission denied").
Result<std::string> GetClientToken(std::string_view home_dir);

// Outcome of checking a token: success when `error` is empty. The e-mail and claims are filled as
// far as the check got: an expired token still carries both, a token without "user_email" its
// claims.
struct TokenValidation {
  std::string email;
  jwt::Claims claims;
  std::optional<Error> error;

  bool ok() const { return !error.has_value(); }
};

// Errors: "couldn't parse token: <decoder's error>", "can't find claim for user_email" (also for
// a "user_email" that is not a string), "token expired: token for <email> expired 1h2m5s ago".
// A token without "exp", with a non-number "exp" or with "exp" 0 never expires.
TokenValidation ValidateClientToken(std::string_view token);
TokenValidation ValidateClientToken(std::string_view token, std::chrono::system_clock::time_point now);

// "1h2m5s", "3m20s", "20s", "1h0m5s": hours left out below an hour, minutes below a minute.
std::string FormatElapsed(std::int64_t seconds);

// The current user's home directory from the user database (getpwuid_r), not from $HOME.
Result<std::string> CurrentUserHomeDir();

// What the sign-in section needs: whether the stored token is usable, and what it says.
struct ClientTokenCheck {
  bool valid = false;
  jwt::Claims claims;
  std::string token;
  std::string email;
  std::optional<Error> error;
};

// Errors: "could not get currently logged in operating system user: ...", "could not get client
// token: ...", or the error of ValidateClientToken unchanged.
ClientTokenCheck ValidateAndReturnClientToken();

// The same with the home-directory lookup and the clock given, for tests.
using HomeDirLookup = std::function<Result<std::string>()>;
ClientTokenCheck ValidateAndReturnClientToken(const HomeDirLookup& home_dir, std::chrono::system_clock::time_point now);

}  // namespace quorvel::cloud
