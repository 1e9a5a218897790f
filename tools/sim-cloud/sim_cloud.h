#pragma once

// The simulated cloud API's device authorization flow, apart from any socket: a sign-in starts
// with POST <base>/client/device_authorizations, and its polls of the token endpoint are answered
// from the outcome scripted for its organization. Tokens are minted unsigned but well formed.
// Secrets (device codes, tokens) are never written to the request log.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

#include "tools/sim-cloud/http_server.h"
#include "tools/sim-cloud/outcome.h"

namespace quorvel::simcloud {

inline constexpr std::string_view kApiPrefix = "/api/v1";
inline constexpr std::string_view kAuthorizationsPath = "/client/device_authorizations";
inline constexpr std::string_view kTokenPath = "/client/device_authorizations/token";
inline constexpr std::string_view kPagePath = "/device";
inline constexpr std::string_view kStatsPath = "/sim/stats";

struct CloudOptions {
  Outcome default_outcome;                 // for organizations without their own
  std::map<std::string, Outcome> per_org;  // by organization subdomain
  std::uint64_t poll_interval = 1;         // seconds, as told to the client
  std::uint64_t max_attempts = 30;         // polls after the first; 0 = no limit
  std::string code_header = "x-quorvel-device-code";
  std::string email = "ana@example.com";
  std::chrono::seconds token_lifetime{std::chrono::hours(24)};
  nlohmann::json extra_claims = nlohmann::json::object();  // added to every minted token
  std::chrono::milliseconds delay{0};                      // before every reply
  bool approve_on_visit = false;                           // opening the authorization page approves that sign-in
};

struct CloudStats {
  std::uint64_t device_authorizations = 0;
  std::uint64_t polls = 0;
  std::uint64_t page_visits = 0;
};

class SimCloud {
 public:
  explicit SimCloud(CloudOptions options, std::function<std::chrono::system_clock::time_point()> now = {});

  HttpReply Handle(const HttpRequest& request);
  CloudStats Stats() const;

  // Claims of the tokens this cloud mints for `org` (without "user_email" when asked).
  nlohmann::json ClaimsFor(const std::string& org, bool with_email) const;

  // One line per request for the log, without secrets.
  std::function<void(const std::string&)> log;

 private:
  struct Session {
    std::string org;
    Outcome outcome;
    std::uint64_t polls = 0;
    bool approved = false;
  };

  HttpReply StartSignIn(const HttpRequest& request);
  HttpReply Poll(const HttpRequest& request);
  HttpReply Page(const HttpRequest& request);
  HttpReply StatsReply() const;
  void Log(const std::string& line) const;

  const CloudOptions options_;
  const std::function<std::chrono::system_clock::time_point()> now_;
  mutable std::mutex mutex_;
  std::map<std::string, Session> sessions_;  // by device code
  CloudStats stats_;
};

}  // namespace quorvel::simcloud
