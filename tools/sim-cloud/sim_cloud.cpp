/*
 * Answers the simulated cloud API's HTTP requests without any socket of its own: Handle routes
 * each request by method and by the path after kApiPrefix to starting a sign-in, polling for its
 * token, visiting the authorization page, or reading counters. StartSignIn picks the scripted
 * Outcome for the request's organization and files a Session under a fresh random device code.
 * Poll and Page later find that Session by that code, taken from a header and from a query
 * parameter. Sessions and counters are shared by concurrent requests and are touched only while
 * mutex_ is held. Authorized polls carry an unsigned token whose claims come from ClaimsFor.
 */
#include "tools/sim-cloud/sim_cloud.h"

#include <random>

#include "lib/jwt/jwt.h"

namespace quorvel::simcloud {
namespace {

// Serializes the body compactly into a reply whose other fields keep HttpReply's defaults.
HttpReply Json(int status, const nlohmann::json& body) {
  HttpReply reply;
  reply.status = status;
  reply.body = body.dump();
  return reply;
}

// Errors go out as {"error": message} with the given status.
HttpReply ErrorReply(int status, const std::string& message) { return Json(status, {{"error", message}}); }

// Builds 32 hex digits, 128 random bits, from a generator that each thread seeds once from
// std::random_device, so concurrent handlers share no generator state; 16 divides 2^64, so every
// digit is equally likely.
std::string NewCode() {
  static thread_local std::mt19937_64 random{std::random_device{}()};
  static constexpr char kHex[] = "0123456789abcdef";
  std::string code;
  for (int i = 0; i < 32; ++i) code.push_back(kHex[random() % 16]);
  return code;
}

}  // namespace

// An empty `now` falls back to the system clock; a fixed clock pins the iat and exp of minted
// tokens.
SimCloud::SimCloud(CloudOptions options, std::function<std::chrono::system_clock::time_point()> now)
    : options_(std::move(options)), now_(now ? std::move(now) : [] { return std::chrono::system_clock::now(); }) {}

// `log` is optional; without it lines are dropped.
void SimCloud::Log(const std::string& line) const {
  if (log) log(line);
}

HttpReply SimCloud::Handle(const HttpRequest& request) {
  HttpReply reply;
  const std::string_view path = request.path;
  // A path outside kApiPrefix gets an empty route, which matches no route and falls to 404; e.g.
  // /api/v1/sim/stats gives /sim/stats.
  const std::string_view route = path.starts_with(kApiPrefix) ? path.substr(kApiPrefix.size()) : std::string_view();
  if (request.method == "POST" && route == kAuthorizationsPath) {
    reply = StartSignIn(request);
  } else if (request.method == "GET" && route == kTokenPath) {
    reply = Poll(request);
  } else if (request.method == "GET" && route == kPagePath) {
    reply = Page(request);
  } else if (request.method == "GET" && route == kStatsPath) {
    reply = StatsReply();
  } else {
    reply = ErrorReply(404, "not found");
    Log(request.method + " " + request.path + " -> 404");
  }
  // A reply that set its own delay keeps it; otherwise the configured delay applies to every
  // answer, 404s and errors included.
  if (reply.delay.count() == 0) reply.delay = options_.delay;
  return reply;
}

HttpReply SimCloud::StartSignIn(const HttpRequest& request) {
  std::string org;
  // A body that isn't JSON, or lacks a string "organization", throws and becomes a 400; no other
  // key is read.
  try {
    const auto body = nlohmann::json::parse(request.body);
    org = body.at("organization").get<std::string>();
  } catch (const std::exception&) {
    Log("POST device authorization -> 400 (body is not the expected JSON)");
    return ErrorReply(400, "body must be {\"organization\":...,\"device_os\":...}");
  }
  // Exact match on the organization string; organizations without their own entry get
  // default_outcome.
  const auto per_org = options_.per_org.find(org);
  const Outcome& outcome = per_org != options_.per_org.end() ? per_org->second : options_.default_outcome;

  // Counted before the refusal check, so refused starts count too; malformed bodies returned
  // earlier and do not.
  std::lock_guard lock(mutex_);
  ++stats_.device_authorizations;
  if (outcome.reject_status) {
    Log("POST device authorization org=" + org + " -> " + std::to_string(*outcome.reject_status));
    return ErrorReply(*outcome.reject_status, "device authorization refused");
  }
  const std::string code = NewCode();
  // A new session starts at zero polls and unapproved; the code is its only key, sent to the
  // client but never logged.
  sessions_[code] = Session{org, outcome, 0, false};
  Log("POST device authorization org=" + org + " -> 200");
  // Endpoint paths are relative to the API base, and the poll settings are passed through so the
  // client polls as configured.
  return Json(200, {{"code", code},
                    {"authorization_endpoint", std::string(kPagePath)},
                    {"authorization_endpoint_code_query_param", "code"},
                    {"token_endpoint", std::string(kTokenPath)},
                    {"token_endpoint_code_header", options_.code_header},
                    {"token_endpoint_poll_interval", options_.poll_interval},
                    {"token_endpoint_poll_max_attempts", options_.max_attempts}});
}

HttpReply SimCloud::Poll(const HttpRequest& request) {
  std::unique_lock lock(mutex_);
  // Every poll is counted, including those with an unknown or missing code.
  ++stats_.polls;
  const auto found = sessions_.find(request.Header(options_.code_header));
  if (found == sessions_.end()) {
    Log("GET token -> 400 (unknown or missing device code)");
    return ErrorReply(400, "unknown device code");
  }
  Session& session = found->second;
  // Zero-based index of this poll; the session's counter moves on before the step is read.
  const uint64_t poll = session.polls++;
  const std::vector<Step>& steps = session.outcome.polls;
  // An approved session answers authorized whatever its script says; otherwise the poll index
  // picks a step and the last step repeats once the script runs out, e.g. approve:2 is [waiting,
  // waiting, authorized], so polls 1 and 2 wait and poll 3 and every later one are authorized.
  const Step step = session.approved ? Step{Step::Kind::Status, "authorized", 0}
                                     : steps[std::min<size_t>(static_cast<size_t>(poll), steps.size() - 1)];
  const std::string org = session.org;
  // The step and org are copies, so nothing below refers into sessions_, and minting and logging
  // run without the lock.
  lock.unlock();

  // Polls are numbered from 1 in the log.
  const std::string where = "GET token org=" + org + " poll=" + std::to_string(poll + 1) + " -> ";
  switch (step.kind) {
    case Step::Kind::Http: Log(where + std::to_string(step.http)); return ErrorReply(step.http, "simulated failure");
    case Step::Kind::Garbage:
      Log(where + "200 garbage");
      return HttpReply{.status = 200,
                       .content_type = "text/html",
                       .body = "<html>not json",
                       .headers = {},
                       .delay = {},
                       .hang = false};
    case Step::Kind::Hang:
      Log(where + "no answer");
      // Hang tells the server layer to send no answer at all; the other fields stay empty.
      return HttpReply{.status = 200, .content_type = {}, .body = {}, .headers = {}, .delay = {}, .hang = true};
    case Step::Kind::NoEmail:
      Log(where + "authorized (token without user_email)");
      // NoEmail still authorizes, with a token lacking user_email even if extra_claims names one.
      return Json(200, {{"status", "authorized"}, {"client_token", jwt::EncodeUnsigned(ClaimsFor(org, false))}});
    case Step::Kind::Status: break;
  }
  // Any scripted status string is echoed as is; only "authorized" carries a token.
  Log(where + step.status);
  nlohmann::json body = {{"status", step.status}};
  if (step.status == "authorized") body["client_token"] = jwt::EncodeUnsigned(ClaimsFor(org, true));
  return Json(200, body);
}

HttpReply SimCloud::Page(const HttpRequest& request) {
  std::lock_guard lock(mutex_);
  ++stats_.page_visits;
  // Visits are counted even for unknown codes.
  const auto found = sessions_.find(request.QueryValue("code"));
  HttpReply reply;
  reply.content_type = "text/html; charset=utf-8";
  if (found == sessions_.end()) {
    reply.status = 404;
    reply.body = "<!doctype html><title>Sign-in</title><p>This sign-in link is unknown or has expired.</p>\n";
  } else if (options_.approve_on_visit) {
    found->second.approved = true;
    reply.body = "<!doctype html><title>Sign-in</title><p>Signed in. You may close this page.</p>\n";
  } else {
    reply.body =
        "<!doctype html><title>Sign-in</title><p>The simulated cloud answers this sign-in by its script.</p>\n";
  }
  Log("GET authorization page -> " + std::to_string(reply.status));
  return reply;
}

HttpReply SimCloud::StatsReply() const {
  // Stats takes the lock itself, so this must not run with mutex_ already held.
  const CloudStats stats = Stats();
  return Json(200, {{"device_authorizations", stats.device_authorizations},
                    {"polls", stats.polls},
                    {"page_visits", stats.page_visits}});
}

CloudStats SimCloud::Stats() const {
  std::lock_guard lock(mutex_);
  return stats_;
}

nlohmann::json SimCloud::ClaimsFor(const std::string& org, bool with_email) const {
  // iat and exp are whole seconds since the epoch from the injected clock; e.g. now 1000 with the
  // default 24 h lifetime gives exp 87400.
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(now_().time_since_epoch()).count();
  nlohmann::json claims = {
      {"iat", now}, {"exp", now + options_.token_lifetime.count()}, {"org", org}, {"sub", "sim-user"}};
  if (with_email) claims["user_email"] = options_.email;
  // Extra claims go in last and may replace any standard claim.
  for (const auto& [name, value] : options_.extra_claims.items()) claims[name] = value;
  // Runs after the extras so a token minted without email never has user_email, even when
  // extra_claims names one.
  if (!with_email) claims.erase("user_email");
  return claims;
}

}  // namespace quorvel::simcloud
