#pragma once

// Signing in again through the cloud API's device authorization flow: ask for a one-time code,
// open the browser on the authorization page, poll until the user approved or refused, and hand
// the new client token to the local service.
//
// An AuthService holds only what it was given; it is cheap to make, one per login is fine, and
// two logins may run at once. Login blocks its caller for the whole flow.

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "internal/service/quorvel_service.h"
#include "internal/logs/logger.h"
#include "lib/errors/error.h"
#include "lib/jwt/jwt.h"

namespace quorvel::cloud {

// The polling's fixed errors, recognised by their code, wrapped or not:
//   result.error->Is(ErrStillWaiting())
const Error& ErrUnauthorizedForOrg();  // "authenticated user is not authorized for organization"
const Error& ErrUnexpectedStatus();    // "unexpected client device authorization status"
const Error& ErrStillWaiting();        // "client device authorization flow not (yet) completed"

struct AuthOptions {
  // The cloud API base URL; empty means APIURL() at the start of each login.
  std::string base_url;
  // Bounds of each cloud request, redirects included. A cloud API that accepts and never answers
  // must not hold the renewal entry forever; the polling schedule itself is the cloud's.
  std::chrono::milliseconds connect_timeout{std::chrono::seconds(10)};
  std::chrono::milliseconds request_timeout{std::chrono::seconds(30)};
  // One second of the cloud's poll interval; tests make it shorter.
  std::chrono::milliseconds poll_interval_unit{std::chrono::seconds(1)};
  // The desktop's URL opener: run with the authorization URL as its only added argument. Its
  // outcome is not looked at.
  std::vector<std::string> url_opener{"xdg-open"};
  // How long polling waits for the opener to end. Where it runs the browser in the foreground it
  // ends only when the browser closes; polling then starts anyway and the opener runs on (it is
  // reaped whenever it ends).
  std::chrono::milliseconds url_opener_wait{std::chrono::seconds(10)};
  // Where the authorization URL line is printed.
  std::FILE* out = stdout;
  // How long polling waits, on its way out, for pending error reports to be sent.
  std::chrono::milliseconds report_flush_timeout{std::chrono::seconds(2)};
};

// The outcome of a login. Success is `!error` (ok()); then token and claims are set. A token the
// cloud issued without a "user_email" claim comes back WITH its error ("can't find claim for
// user_email") and the device is not registered; a failed registration also returns the token and
// claims with its error. On any other failure token and claims are empty.
struct LoginResult {
  std::string token;
  jwt::Claims claims;
  std::optional<Error> error;

  bool ok() const { return !error.has_value(); }
  // The token on success, else the error: the shape a caller that only wants the token takes.
  Result<std::string> TokenOrError() const;
};

class AuthService {
 public:
  // Neither the logger nor the service is owned; both must outlive the AuthService.
  AuthService(logs::Logger& logger, service::QuorvelService& service, AuthOptions options = {});

  // Errors (each login is independent): "empty org not allowed" before any request;
  // "failed to request client device authorization: <cause>";
  // "client device authorization request returned non-200 status: <code>";
  // "client device authorization response body could not be read: <cause>";
  // "client device authorization response body not the correct shape: <cause>";
  // "polling for authorized token failed: <pollForToken's error>";
  // "couldn't parse token: <cause>"; "can't find claim for user_email";
  // "failed to set client token: <RegisterDevice's error>" (with registerDevice).
  // No error text carries the device code or the token.
  LoginResult Login(const std::string& org, bool register_device) const;

  // Polls `tokenEndpoint` (appended to the base URL) with the code in the header named
  // `codeHeader` (sent in canonical case) at once and then every `pollIntervalSeconds` after each
  // failure but a refusal, at most 1 + `maxAttempts` times (0: no limit). The last poll's
  // outcome is returned; the three fixed errors are logged, with the organization for a refusal.
  // On every way out, pending error reports get up to report_flush_timeout to be sent.
  Result<std::string> pollForToken(const std::string& org, const std::string& code, const std::string& token_endpoint,
                                   const std::string& code_header, std::uint64_t poll_interval_seconds,
                                   std::uint64_t max_attempts) const;

 private:
  std::string BaseURL() const;
  Result<std::string> PollOnce(const std::string& base_url, const std::string& code, const std::string& token_endpoint,
                               const std::string& code_header) const;
  void OpenInBrowser(const std::string& url) const;

  logs::Logger& logger_;
  service::QuorvelService& service_;
  AuthOptions options_;
};

// "x-device-code" -> "X-Device-Code": the canonical form of a header name.
std::string CanonicalHeaderName(std::string_view name);

}  // namespace quorvel::cloud
