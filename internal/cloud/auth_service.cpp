/*
 * Runs the device sign-in against the cloud API. Login posts the organization to the device
 * authorization endpoint, prints the returned authorization URL and tries to open it. pollForToken
 * then calls PollOnce on the token endpoint, with the code in a header, until it gets a token or a
 * refusal for the org, or runs out of attempts. The token's claims must hold a string user_email,
 * and the token may then be registered with the background service. Three sentinel errors tell the
 * outcomes of a poll apart.
 */
#include "internal/cloud/auth_service.h"

#include <algorithm>
#include <exception>
#include <limits>
#include <thread>

#include "internal/cloud/api_url.h"
#include "internal/cloud/cloud_http.h"
#include "internal/cloud/cloud_messages.h"
#include "lib/errorreport/guard.h"
#include "lib/errorreport/report.h"
#include "lib/exec/process.h"

namespace quorvel::cloud {
namespace {

// Builds a result with no token and no claims, carrying only the given error.
LoginResult Failed(std::string message) { return LoginResult{{}, {}, Error(std::move(message))}; }

// Runs `action` when the scope ends, however it ends.
template <class Action>
class AtExit {
 public:
  explicit AtExit(Action action) : action_(std::move(action)) {}
  AtExit(const AtExit&) = delete;
  AtExit& operator=(const AtExit&) = delete;
  // Destructors are implicitly noexcept, so an exception thrown by the action would terminate the
  // program.
  ~AtExit() { action_(); }

 private:
  Action action_;
};

// interval x unit without overflowing: a cloud asking for absurd intervals gets a very long wait.
std::chrono::milliseconds PollWait(std::uint64_t seconds, std::chrono::milliseconds unit) {
  // The wait is capped at half the largest millisecond count. For example, 5 seconds with a 1000
  // ms unit gives 5000 ms, and any product beyond the cap gives the cap.
  const auto limit = static_cast<std::uint64_t>(std::chrono::milliseconds::max().count() / 2);
  // A negative unit counts as 0, which makes every wait zero.
  const auto unit_ms = static_cast<std::uint64_t>(std::max<std::int64_t>(unit.count(), 0));
  if (unit_ms != 0 && seconds > limit / unit_ms) return std::chrono::milliseconds(static_cast<std::int64_t>(limit));
  return std::chrono::milliseconds(static_cast<std::int64_t>(seconds * unit_ms));
}

void SleepFor(std::chrono::milliseconds wait) {
  // sleep_for with a huge duration may overflow inside the library; sleep in day-long steps.
  constexpr std::chrono::milliseconds kStep = std::chrono::hours(24);
  // For example, a 50-hour wait becomes two 24-hour sleeps followed by a 2-hour one.
  while (wait > kStep) {
    std::this_thread::sleep_for(kStep);
    wait -= kStep;
  }
  std::this_thread::sleep_for(wait);
}

}  // namespace

// Each sentinel is a single function-local static, so every call returns the same object for the
// Is checks in pollForToken.
const Error& ErrUnauthorizedForOrg() {
  static const Error error = Error::Sentinel("authenticated user is not authorized for organization");
  return error;
}
const Error& ErrUnexpectedStatus() {
  static const Error error = Error::Sentinel("unexpected client device authorization status");
  return error;
}
const Error& ErrStillWaiting() {
  static const Error error = Error::Sentinel("client device authorization flow not (yet) completed");
  return error;
}

// Returns the error when one is set, otherwise the token, even if the token is empty.
Result<std::string> LoginResult::TokenOrError() const {
  if (error) return std::unexpected(*error);
  return token;
}

// Letters at the start and after each hyphen become upper case and the rest lower case;
// "x-DEVICE-code" gives "X-Device-Code".
std::string CanonicalHeaderName(std::string_view name) {
  if (!ValidHeaderName(name)) return std::string(name);  // left alone, as it cannot be sent anyway
  std::string canonical(name);
  bool upper = true;
  for (char& c : canonical) {
    if (upper && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (!upper && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    upper = c == '-';
  }
  return canonical;
}

// The logger and the service are held by reference and must outlive the AuthService.
AuthService::AuthService(logs::Logger& logger, service::QuorvelService& service, AuthOptions options)
    : logger_(logger), service_(service), options_(std::move(options)) {}

// An empty option defers to APIURL, which reads QUORVEL_API again on every call.
std::string AuthService::BaseURL() const { return options_.base_url.empty() ? APIURL() : options_.base_url; }

LoginResult AuthService::Login(const std::string& org, bool register_device) const {
  if (org.empty()) return Failed("empty org not allowed");
  const std::string base_url = BaseURL();
  const CloudBounds bounds{options_.connect_timeout, options_.request_timeout};

  // This request carries no secret header; the code travels only on the polling requests.
  CloudRequest request{.method = "POST",
                       .url = base_url + "/client/device_authorizations",
                       .body = EncodeDeviceAuthorizationRequest(org),
                       .secret_header_name = std::nullopt,
                       .secret_header_value = {},
                       .trusted_origin = base_url};
  auto reply = SendCloudRequest(request, bounds);
  if (!reply) {
    switch (reply.error().stage) {
      case CloudFailure::Stage::Build: return Failed("unable to build new http request object");
      case CloudFailure::Stage::Transport:
        return Failed("failed to request client device authorization: " + reply.error().error.Message());
      case CloudFailure::Stage::Body:
        return Failed("client device authorization response body could not be read: " + reply.error().error.Message());
    }
    // Reached only for a stage value outside the three named ones.
    return Failed("failed to request client device authorization: " + reply.error().error.Message());
  }
  if (reply->status != 200) {
    return Failed("client device authorization request returned non-200 status: " + std::to_string(reply->status));
  }
  auto authorization = DecodeDeviceAuthorization(reply->body);
  if (!authorization) {
    return Failed("client device authorization response body not the correct shape: " +
                  authorization.error().Message());
  }

  // Joined as they are: the cloud gives the page, the parameter's name and the code ready to use.
  const std::string url = base_url + authorization->authorization_endpoint + "?" +
                          authorization->authorization_endpoint_code_query_param + "=" + authorization->code;
  std::fprintf(options_.out, "Please navigate to the URL below in order to complete the login process:\n%s\n",
               url.c_str());
  // Flushed so the URL is visible before the opener runs and polling starts.
  std::fflush(options_.out);
  OpenInBrowser(url);

  auto token =
      pollForToken(org, authorization->code, authorization->token_endpoint, authorization->token_endpoint_code_header,
                   authorization->token_endpoint_poll_interval, authorization->token_endpoint_poll_max_attempts);
  if (!token) return LoginResult{{}, {}, Error::Wrap("polling for authorized token failed", token.error())};

  auto decoded = jwt::DecodeUnverified(*token);
  if (!decoded) return LoginResult{{}, {}, Error::Wrap("couldn't parse token", decoded.error())};
  // From here on, the result keeps the token and claims even when an error is set.
  LoginResult result{*token, std::move(decoded->claims), std::nullopt};
  const auto email = result.claims.find("user_email");
  if (email == result.claims.end() || !email->second.is_string()) {
    result.error = Error("can't find claim for user_email");
    return result;
  }

  if (register_device) {
    // A failed registration is recorded as the error but leaves the token and claims in place.
    if (auto registered = service_.RegisterDevice(service::PayloadRegisterDevice{.Token = result.token}); !registered) {
      result.error = Error("failed to set client token: " + registered.error().Message());
    }
  }
  return result;
}

void AuthService::OpenInBrowser(const std::string& url) const {
  exec::Command command;
  command.argv = options_.url_opener;
  command.argv.push_back(url);
  // Whether the opener could start or succeeded changes nothing: the URL was printed as well.
  auto started = exec::Start(command);
  // A failed start is ignored, because the printed URL remains the way forward.
  if (!started) return;
  // A short wait lets the browser come up before the first poll; a bounded one keeps an opener
  // that runs the browser in the foreground from holding the polling back until it closes.
  (void)started->exited.wait_for(options_.url_opener_wait);
}

Result<std::string> AuthService::pollForToken(const std::string& org, const std::string& code,
                                              const std::string& token_endpoint, const std::string& code_header,
                                              std::uint64_t poll_interval_seconds, std::uint64_t max_attempts) const {
  // Error reports are flushed on every exit: a normal return, an error, or a caught exception.
  const AtExit flush_reports([this] { errorreport::Flush(options_.report_flush_timeout); });
  try {
    const std::string base_url = BaseURL();
    const std::string header = CanonicalHeaderName(code_header);
    Result<std::string> last = std::unexpected(ErrStillWaiting());
    // With max_attempts 3, this gives four polls with three sleeps between them; with 0, it polls
    // until it gets a token or a refusal for the org.
    for (std::uint64_t failed_after_first = 0;; ++failed_after_first) {
      last = PollOnce(base_url, code, token_endpoint, header);
      // A token or a refusal for the org ends the loop at once; every other error, a transport
      // failure among them, is retried.
      if (last || last.error().Is(ErrUnauthorizedForOrg())) break;
      if (max_attempts != 0 && failed_after_first >= max_attempts) break;
      SleepFor(PollWait(poll_interval_seconds, options_.poll_interval_unit));
    }
    if (last) return last;

    const Error& failure = last.error();
    // Only the sentinel outcomes are logged here; other errors go back to the caller without a log
    // line.
    if (failure.Is(ErrUnauthorizedForOrg())) {
      logger_.Error("Error: " + failure.Message(), {logs::String("org", org)});
    } else if (failure.Is(ErrUnexpectedStatus()) || failure.Is(ErrStillWaiting())) {
      logger_.Error("Error: " + failure.Message(), {logs::String("status", failure.Message())});
    }
    return last;
  } catch (...) {
    // Reported and swallowed: the login then fails for want of a token.
    errorreport::ReportCurrentFailure("pollForToken");
    return std::string();
  }
}

Result<std::string> AuthService::PollOnce(const std::string& base_url, const std::string& code,
                                          const std::string& token_endpoint, const std::string& code_header) const {
  // The code travels as the header's value, and SendCloudRequest sends it only while the URL keeps
  // base_url's host and port.
  CloudRequest request{.method = "GET",
                       .url = base_url + token_endpoint,
                       .body = std::nullopt,
                       .secret_header_name = code_header,
                       .secret_header_value = code,
                       .trusted_origin = base_url};
  auto reply = SendCloudRequest(request, CloudBounds{options_.connect_timeout, options_.request_timeout});
  if (!reply) {
    const std::string& cause = reply.error().error.Message();
    switch (reply.error().stage) {
      case CloudFailure::Stage::Build: return Fail("failed to build new request: " + cause);
      case CloudFailure::Stage::Transport:
        return Fail("failed request for client device authorization code status: " + cause);
      case CloudFailure::Stage::Body: return Fail("could not read response body for device auth: " + cause);
    }
    return Fail("failed request for client device authorization code status: " + cause);
  }
  // Any final status other than 200 fails, and the body is not read.
  if (reply->status != 200) return Fail("non 200 back from api");
  auto poll = DecodePollReply(reply->body);
  if (!poll)
    return Fail("could not decode response body onto client device authorization object: " + poll.error().Message());

  // "authorized" returns client_token as given, which is empty if the reply lacked it; the other
  // outcomes are sentinels that pollForToken tells apart.
  if (poll->status == "authorized") return poll->client_token;
  if (poll->status == "not_authorized") return std::unexpected(ErrUnauthorizedForOrg());
  if (poll->status == "waiting") return std::unexpected(ErrStillWaiting());
  return std::unexpected(ErrUnexpectedStatus());
}

}  // namespace quorvel::cloud
