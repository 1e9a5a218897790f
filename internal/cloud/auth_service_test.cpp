/*
 * Exercises AuthService end to end against a loopback HTTP server playing the cloud API, a
 * Unix-socket server playing the local service, and a shell-script URL opener that writes its
 * argument count and arguments to a file beside itself. Each LoginTest builds these in its
 * constructor and points options_ at them with a 10 ms poll unit, so a cloud interval of N costs
 * N×10 ms. A test then scripts the cloud's replies with Authorize and PollReplies before calling
 * Login or pollForToken. Assertions read back the requests recorded on both servers, the captured
 * printed output, the opener's argument file and the recording logger.
 */
#include "internal/cloud/auth_service.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "internal/service/quorvel_service_impl.h"
#include "internal/logs/recording_logger.h"
#include "lib/errorreport/report.h"
#include "lib/errorreport/test_support.h"
#include "lib/jwt/jwt.h"
#include "lib/testhttp/server.h"
#include "lib/testsupport/temp_dir.h"

namespace quorvel::cloud {
namespace {

using namespace std::chrono_literals;
using testhttp::Reply;

const std::string kCode = "DEVCODE-7f3a";

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Builds the device authorization response body. The endpoints and query parameter are short, so
// tests can write the expected URL as base_url + "/a?p=" + code. The header name is given in lower
// case so a test can check that it goes out canonicalised.
std::string Authorization(uint64_t interval, uint64_t attempts, const std::string& code = kCode) {
  return nlohmann::json{{"code", code},
                        {"authorization_endpoint", "/a"},
                        {"authorization_endpoint_code_query_param", "p"},
                        {"token_endpoint", "/client/token"},
                        {"token_endpoint_code_header", "x-device-code"},
                        {"token_endpoint_poll_interval", interval},
                        {"token_endpoint_poll_max_attempts", attempts}}
      .dump();
}

// A 200 poll reply with the given status. An empty token leaves client_token out of the body
// entirely, as for a waiting or refused poll.
Reply Poll(const std::string& status, const std::string& token = "") {
  nlohmann::json body = {{"status", status}};
  if (!token.empty()) body["client_token"] = token;
  return Reply::With(200, body.dump());
}

// An unsigned token carrying a user_email claim and a numeric exp, used wherever the cloud issues
// a token that should validate and register.
const std::string kToken = jwt::EncodeUnsigned({{"user_email", "ana@example.com"}, {"exp", 4102444800}});

// A cloud API on a loopback port, a local service on a Unix socket, a stand-in URL opener that
// records its arguments, and the printed output captured.
class LoginTest : public ::testing::Test {
 protected:
  // The service server answers device registration with 200 by default, so a Login with
  // register_device succeeds; tests of a failed registration replace this reply.
  LoginTest() {
    cloud_ = testhttp::Server::ListenTcp().value();
    daemon_ = testhttp::Server::ListenUnix((dir_ / "service.sock").string()).value();
    daemon_->SetReply("POST", "/devices/register", Reply::With(200));
    service_ = std::make_unique<service::QuorvelServiceImpl>(daemon_->SocketPath());

    opener_ = dir_ / "opener";
    // The opener script writes its argument count, then each argument, one per line, into its own
    // path with ".args" appended; OpenerArgs reads that file back. owner_all makes the script
    // executable.
    std::ofstream(opener_) << "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" > \"$0.args\"\n";
    std::filesystem::permissions(opener_, std::filesystem::perms::owner_all);
    // A temporary stdio file receives the printed URL line, so Printed can rewind and read it.
    out_ = std::tmpfile();

    // The /api/v1 prefix is part of the base URL, so every cloud path the tests expect starts with
    // it.
    options_.base_url = cloud_->BaseUrl() + "/api/v1";
    // With a 10 ms unit, an interval of 2 waits 20 ms between polls; only the real-time interval
    // test sets whole seconds again.
    options_.poll_interval_unit = 10ms;
    options_.url_opener = {opener_.string()};
    options_.out = out_;
    options_.connect_timeout = 5s;
    options_.request_timeout = 5s;
  }
  ~LoginTest() override { std::fclose(out_); }

  // Built on each call so a test can change options_ first; each AuthService shares the fixture's
  // logger and service.
  AuthService Service() { return AuthService(logger_, *service_, options_); }

  void Authorize(uint64_t interval, uint64_t attempts) {
    cloud_->SetReply("POST", "/api/v1/client/device_authorizations",
                     Reply::With(200, Authorization(interval, attempts)));
  }
  // The poll endpoint answers these replies in turn, the last one again and again.
  void PollReplies(std::vector<Reply> replies) {
    // The counter is shared by pointer, so every copy of the handler advances the same index. For
    // example, with three replies the fourth and later requests all get replies[2]. replies must
    // not be empty.
    auto count = std::make_shared<std::atomic<size_t>>(0);
    cloud_->SetHandler("GET", "/api/v1/client/token", [replies, count](const testhttp::Request&) {
      const size_t n = (*count)++;
      return replies[std::min(n, replies.size() - 1)];
    });
  }
  // Keeps only the poll requests, in arrival order, so the authorization request does not count.
  std::vector<testhttp::Request> Polls() const {
    std::vector<testhttp::Request> polls;
    for (auto& request : cloud_->Requests()) {
      if (request.path == "/api/v1/client/token") polls.push_back(request);
    }
    return polls;
  }
  // Flushes and rewinds before reading, so it returns everything printed since the fixture was
  // made, not only since the last call.
  std::string Printed() {
    std::fflush(out_);
    std::rewind(out_);
    std::string text;
    char buffer[512];
    while (size_t n = std::fread(buffer, 1, sizeof buffer, out_)) text.append(buffer, n);
    return text;
  }
  // The first line is the argument count and the rest are the arguments. Each opener run rewrites
  // the file, so it reflects the last login.
  std::vector<std::string> OpenerArgs() {
    std::vector<std::string> lines;
    std::istringstream in(ReadFile(opener_.string() + ".args"));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  // temp_ is declared before dir_, so it is constructed first and dir_ can take its path;
  // reordering these members would read an unmade directory.
  test::TempDir temp_;
  const std::filesystem::path dir_ = temp_.Path();
  std::unique_ptr<testhttp::Server> cloud_;
  std::unique_ptr<testhttp::Server> daemon_;
  std::unique_ptr<service::QuorvelServiceImpl> service_;
  std::filesystem::path opener_;
  std::FILE* out_ = nullptr;
  logs::RecordingLogger logger_;
  AuthOptions options_;
};

// An empty organization is rejected before the cloud sees any request.
TEST_F(LoginTest, EmptyOrganizationSendsNothing) {
  const auto result = Service().Login("", true);
  EXPECT_EQ(result.error->Message(), "empty org not allowed");
  EXPECT_TRUE(cloud_->Requests().empty());
}

TEST_F(LoginTest, SucceedsAndSendsExactlyWhatTheCloudAndServiceExpect) {
  Authorize(0, 3);
  PollReplies({Poll("authorized", kToken)});

  const auto result = Service().Login("acme", true);
  ASSERT_TRUE(result.ok()) << result.error->Message();
  EXPECT_EQ(result.token, kToken);
  EXPECT_EQ(result.claims.at("user_email"), "ana@example.com");
  EXPECT_EQ(result.TokenOrError().value(), kToken);

  const auto requests = cloud_->Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].target, "/api/v1/client/device_authorizations");
  // The body's exact text, including field order, and the absence of a Content-Type header are
  // checked.
  EXPECT_EQ(requests[0].body, R"({"organization":"acme","device_os":"linux"})");
  EXPECT_EQ(requests[0].Header("Content-Type"), "");
  EXPECT_EQ(requests[1].method, "GET");
  // The header goes out under its canonical name.
  bool canonical = false;
  // Header names are compared exactly here, so a lower-case x-device-code would not satisfy the
  // check.
  for (const auto& [name, value] : requests[1].headers) canonical |= name == "X-Device-Code" && value == kCode;
  EXPECT_TRUE(canonical);

  // Joined without escaping, printed once, and given to the opener as its only argument.
  const std::string url = options_.base_url + "/a?p=" + kCode;
  EXPECT_EQ(Printed(), "Please navigate to the URL below in order to complete the login process:\n" + url + "\n");
  EXPECT_EQ(OpenerArgs(), (std::vector<std::string>{"1", url}));

  // Registration reaches the local service exactly once, and its body carries only the token.
  const auto registered = daemon_->Requests();
  ASSERT_EQ(registered.size(), 1u);
  EXPECT_EQ(registered[0].path, "/devices/register");
  EXPECT_EQ(nlohmann::json::parse(registered[0].body), (nlohmann::json{{"token", kToken}}));
}

// An opener that runs the browser in the foreground ends only when the browser closes: polling
// starts after a bounded wait, the opener runs on, and it is reaped once it ends.
TEST_F(LoginTest, AnOpenerThatNeverEndsDoesNotHoldBackPolling) {
  // The replacement opener records its own pid and then execs a long sleep, so the recorded pid is
  // the process that keeps running.
  const std::filesystem::path pid_file = dir_ / "opener.pid";
  std::ofstream(opener_) << "#!/bin/sh\necho $$ > '" << pid_file.string() << "'\nexec sleep 3600\n";
  // A 50 ms wait keeps the test quick; polling must still happen once that wait ends.
  options_.url_opener_wait = 50ms;
  Authorize(0, 3);
  PollReplies({Poll("authorized", kToken)});

  const auto result = Service().Login("acme", true);
  ASSERT_TRUE(result.ok()) << result.error->Message();
  EXPECT_EQ(Polls().size(), 1u);

  // The opener writes the pid file on its own schedule, so the file is read in a loop until a
  // nonzero pid appears or 20 s pass.
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  pid_t opener = 0;
  while (opener == 0 && std::chrono::steady_clock::now() < deadline) {
    std::ifstream(pid_file) >> opener;
    if (opener == 0) std::this_thread::sleep_for(10ms);
  }
  ASSERT_GT(opener, 0);
  const std::string proc = "/proc/" + std::to_string(opener);
  const auto state = [&] {
    std::ifstream stat(proc + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), {});
    // The state letter follows the last ") " in /proc/<pid>/stat. The search runs from the end
    // because the command name in parentheses may itself contain that text.
    const auto paren = text.rfind(") ");
    return paren == std::string::npos ? '?' : text[paren + 2];
  };
  EXPECT_NE(state(), 'Z') << "the opener is still running after the login";

  // Killing the opener ends it, but its /proc entry disappears only once its parent reaps it,
  // which the loop below waits for.
  ASSERT_EQ(::kill(opener, SIGKILL), 0);
  while (std::filesystem::exists(proc) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_FALSE(std::filesystem::exists(proc)) << "the ended opener was reaped, not left a zombie";
}

// Spaces, ampersands and question marks in the code, endpoint and parameter name pass into the URL
// unchanged. No max-attempts field is sent here.
TEST_F(LoginTest, NothingIsEscapedInTheAuthorizationUrl) {
  cloud_->SetReply(
      "POST", "/api/v1/client/device_authorizations",
      Reply::With(
          200,
          R"({"code":"a b&c","authorization_endpoint":"/x y","authorization_endpoint_code_query_param":"q?","token_endpoint":"/client/token","token_endpoint_code_header":"X-C","token_endpoint_poll_interval":0})"));
  PollReplies({Poll("authorized", kToken)});
  ASSERT_TRUE(Service().Login("acme", false).ok());
  EXPECT_EQ(OpenerArgs().at(1), options_.base_url + "/x y?q?=a b&c");
}

// The cases share one fixture. None of them reaches polling, so across all four nothing is polled
// or printed.
TEST_F(LoginTest, DeviceAuthorizationFailures) {
  struct Case {
    const char* name;
    Reply reply;
    std::string error;
  };
  const Case cases[] = {
      {"401", Reply::With(401, "{}"), "client device authorization request returned non-200 status: 401"},
      {"not JSON", Reply::With(200, "<html>"),
       "client device authorization response body not the correct shape: invalid JSON (syntax error at byte 1)"},
      {"negative interval", Reply::With(200, R"({"token_endpoint_poll_interval":-1})"),
       "client device authorization response body not the correct shape: token_endpoint_poll_interval: cannot read -1 "
       "as an unsigned 64-bit integer"},
      {"code as a number", Reply::With(200, R"({"code":987654321})"),
       "client device authorization response body not the correct shape: code: cannot read number as text"},
  };
  for (const auto& c : cases) {
    cloud_->SetReply("POST", "/api/v1/client/device_authorizations", c.reply);
    const auto result = Service().Login("acme", true);
    ASSERT_TRUE(result.error.has_value()) << c.name;
    EXPECT_EQ(result.error->Message(), c.error) << c.name;
  }
  EXPECT_TRUE(Polls().empty());
  EXPECT_TRUE(Printed().empty());
}

// Interval 1 with max attempts 0 means polling without limit. A 500, a waiting status, an
// unparseable body and an unknown status are each retried, and the fifth poll succeeds.
TEST_F(LoginTest, RetriesEveryFailureButARefusalAndKeepsTheLastToken) {
  Authorize(1, 0);  // no limit on attempts
  const std::string first = jwt::EncodeUnsigned({{"user_email", "old@example.com"}});
  PollReplies({Reply::With(500, "{}"), Poll("waiting"), Reply::With(200, "garbage"), Poll("bogus"),
               Poll("authorized", kToken)});
  const auto result = Service().Login("acme", false);
  ASSERT_TRUE(result.ok()) << result.error->Message();
  EXPECT_EQ(result.token, kToken);
  EXPECT_EQ(Polls().size(), 5u);
  EXPECT_TRUE(logger_.Entries().empty());  // only the final failure of a polling is logged
  // With register_device false, the local service receives nothing.
  EXPECT_TRUE(daemon_->Requests().empty());
}

// Five attempts are allowed, yet a refusal ends polling after the first poll; the log entry's
// fields carry the organization.
TEST_F(LoginTest, ARefusalStopsAtOnceAndIsLoggedOnceWithTheOrganization) {
  Authorize(1, 5);
  PollReplies({Poll("not_authorized")});
  const auto result = Service().Login("acme", true);
  ASSERT_TRUE(result.error.has_value());
  EXPECT_EQ(result.error->Message(),
            "polling for authorized token failed: authenticated user is not authorized for organization");
  EXPECT_TRUE(result.error->Is(ErrUnauthorizedForOrg()));
  EXPECT_EQ(Polls().size(), 1u);
  const auto entries = logger_.Entries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].level, logs::Level::Error);
  EXPECT_EQ(entries[0].message, "Error: authenticated user is not authorized for organization");
  EXPECT_EQ(entries[0].fields, R"({"org":"acme"})");
}

// Max attempts 3 gives 1 + 3 = 4 polls. Each case gets a fresh cloud server and logger, so request
// counts and log entries do not carry over.
TEST_F(LoginTest, GivesUpAfterOnePlusMaxAttemptsPolls) {
  struct Case {
    Reply last;
    const Error& error;
  };
  const Case cases[] = {{Poll("waiting"), ErrStillWaiting()}, {Poll("weird"), ErrUnexpectedStatus()}};
  for (const auto& c : cases) {
    cloud_->Stop();
    cloud_ = testhttp::Server::ListenTcp().value();
    options_.base_url = cloud_->BaseUrl() + "/api/v1";
    logs::RecordingLogger logger;
    Authorize(2, 3);
    PollReplies({c.last});
    const auto result = AuthService(logger, *service_, options_).Login("acme", true);
    ASSERT_TRUE(result.error.has_value());
    EXPECT_TRUE(result.error->Is(c.error)) << result.error->Message();
    EXPECT_EQ(Polls().size(), 4u);
    const auto entries = logger.Entries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].message, "Error: " + c.error.Message());
    // For these two errors, the log field is the status error's message rather than the
    // organization.
    EXPECT_EQ(entries[0].fields, nlohmann::json({{"status", c.error.Message()}}).dump());
  }
}

// Interval 2 at a 1 s unit means 2 s between polls. The check allows 100 ms of slack below that,
// so the three gaps take about 6 s of real time.
TEST_F(LoginTest, PollsAreTheCloudsIntervalApartInRealTime) {
  options_.poll_interval_unit = 1s;
  Authorize(2, 3);
  std::vector<std::chrono::steady_clock::time_point> at;
  std::mutex mutex;
  // The handler runs on the server's side of the connection, so the timestamps are guarded by a
  // mutex, which is also taken before they are read.
  cloud_->SetHandler("GET", "/api/v1/client/token", [&](const testhttp::Request&) {
    std::lock_guard lock(mutex);
    at.push_back(std::chrono::steady_clock::now());
    return Poll("waiting");
  });
  const auto result = Service().Login("acme", true);
  EXPECT_TRUE(result.error->Is(ErrStillWaiting()));
  std::lock_guard lock(mutex);
  ASSERT_EQ(at.size(), 4u);
  for (size_t i = 1; i < at.size(); ++i) EXPECT_GE(at[i] - at[i - 1], 1900ms) << i;
}

TEST_F(LoginTest, ATokenWithoutEmailComesBackWithItsErrorAndIsNotRegistered) {
  const std::string no_email = jwt::EncodeUnsigned({{"sub", "x"}});
  // Zero attempts means no limit, but the first poll already succeeds.
  Authorize(0, 0);
  PollReplies({Poll("authorized", no_email)});
  const auto result = Service().Login("acme", true);
  EXPECT_EQ(result.error->Message(), "can't find claim for user_email");
  EXPECT_EQ(result.token, no_email);
  EXPECT_EQ(result.claims.at("sub"), "x");
  EXPECT_FALSE(result.TokenOrError().has_value());
  EXPECT_TRUE(daemon_->Requests().empty());

  // A token that is not a JWT fails parsing before any claim is looked at.
  PollReplies({Poll("authorized", "not-a-token")});
  EXPECT_EQ(Service().Login("acme", true).error->Message(),
            "couldn't parse token: token contains an invalid number of segments");
}

TEST_F(LoginTest, ARegistrationFailureKeepsTheToken) {
  // A 204 counts as a failed registration. The error is wrapped twice, and the token is still
  // returned.
  daemon_->SetReply("POST", "/devices/register", Reply::With(204));  // only 200 counts
  Authorize(0, 0);
  PollReplies({Poll("authorized", kToken)});
  const auto result = Service().Login("acme", true);
  EXPECT_EQ(result.error->Message(), "failed to set client token: failed to register device: 204 No Content");
  EXPECT_EQ(result.token, kToken);
}

TEST_F(LoginTest, ACloudThatNeverAnswersEndsWithinTheRequestBound) {
  // A 500 ms request bound makes the unanswered authorization request fail quickly.
  options_.request_timeout = 500ms;
  cloud_->SetNeverAnswer(true);
  const auto result = Service().Login("acme", true);
  ASSERT_TRUE(result.error.has_value());
  EXPECT_TRUE(result.error->Message().starts_with("failed to request client device authorization: "))
      << result.error->Message();

  // The same for a poll: each one is bounded, then retried on schedule until attempts run out.
  cloud_->SetNeverAnswer(false);
  // One extra attempt: the first poll gets a waiting reply and the second goes unanswered, so the
  // error comes from a timed-out poll request.
  Authorize(0, 1);
  cloud_->SetHandler("GET", "/api/v1/client/token", [this](const testhttp::Request&) {
    cloud_->SetNeverAnswer(true);  // this reply is still sent; later requests are not answered
    return Poll("waiting");
  });
  const auto polled = Service().Login("acme", true);
  ASSERT_TRUE(polled.error.has_value());
  EXPECT_TRUE(polled.error->Message().starts_with(
      "polling for authorized token failed: failed request for client device authorization code status: "))
      << polled.error->Message();
}

// A 307 redirect to a different server must drop the code header. That server still answers with a
// token, so the login succeeds.
TEST_F(LoginTest, TheCodeHeaderStaysOnTheCloudsHost) {
  auto elsewhere = testhttp::Server::ListenTcp().value();
  elsewhere->SetReply("GET", "/token", Poll("authorized", kToken));
  Authorize(0, 0);
  cloud_->SetReply(
      "GET", "/api/v1/client/token",
      Reply::With(307, "", {{"Location", "http://localhost:" + std::to_string(elsewhere->Port()) + "/token"}}));
  ASSERT_TRUE(Service().Login("acme", false).ok());
  ASSERT_EQ(elsewhere->Requests().size(), 1u);
  EXPECT_EQ(elsewhere->Requests()[0].Header("X-Device-Code"), "");

  // A redirect on the same host keeps it.
  cloud_->SetReply("GET", "/api/v1/client/token", Reply::With(302, "", {{"Location", "/api/v1/client/token2"}}));
  cloud_->SetReply("GET", "/api/v1/client/token2", Poll("authorized", kToken));
  ASSERT_TRUE(Service().Login("acme", false).ok());
  // The last request the cloud server recorded is the redirected one to token2, and it still
  // carries the code.
  EXPECT_EQ(cloud_->Requests().back().Header("X-Device-Code"), kCode);
}

// Each case runs a full login and gathers the error message plus every log message and field. None
// of them may contain the code, the token's first 20 characters, or the number sent in place of a
// token.
TEST_F(LoginTest, SecretsAppearOnlyInThePrintedUrl) {
  struct Case {
    const char* name;
    std::vector<Reply> polls;
    uint64_t attempts;
  };
  // A body cut off inside the token string, so the JSON parser fails on input that holds the
  // token.
  const std::string cut_short = R"({"status":"authorized","client_token":")" + kToken;
  const Case cases[] = {
      {"success", {Poll("authorized", kToken)}, 0},
      {"token cut short", {Reply::With(200, cut_short)}, 1},
      {"token as a number", {Reply::With(200, R"({"status":"authorized","client_token":12345678})")}, 1},
      {"refused", {Poll("not_authorized")}, 1},
      {"waiting", {Poll("waiting")}, 1},
  };
  for (const auto& c : cases) {
    logs::RecordingLogger logger;
    Authorize(0, c.attempts);
    PollReplies(c.polls);
    const auto result = AuthService(logger, *service_, options_).Login("acme", true);
    std::string seen = result.error ? result.error->Message() : "";
    for (const auto& entry : logger.Entries()) seen += entry.message + entry.fields;
    for (const std::string& secret : {kCode, kToken.substr(0, 20), std::string("12345678")}) {
      EXPECT_EQ(seen.find(secret), std::string::npos) << c.name << ": " << seen;
    }
  }
  // The printed lines name the code only inside the URL.
  const std::string printed = Printed();
  // Printed output accumulates across all cases, so every URL line from every login is checked.
  std::istringstream lines(printed);
  for (std::string line; std::getline(lines, line);) {
    if (line.find(kCode) != std::string::npos) {
      EXPECT_EQ(line, options_.base_url + "/a?p=" + kCode);
    }
  }
}

// A report captured before polling takes 300 ms to send, longer than a refused poll. The sent
// count shows that pollForToken waited for it before returning.
TEST_F(LoginTest, PollingLeavesPendingErrorReportsTimeToBeSent) {
  auto collector = errorreport::test::EnvelopeServer();
  collector->SetHandler("POST", "/api/42/envelope/", [](const testhttp::Request&) {
    std::this_thread::sleep_for(300ms);  // slower than the polling itself
    return Reply::With(200, "{}");
  });
  ASSERT_TRUE(errorreport::Init(errorreport::test::OptionsFor(*collector), errorreport::test::QuickSend()).has_value());
  errorreport::CaptureMessage("pending before the sign-in");

  cloud_->SetReply("GET", "/api/v1/client/token", Poll("not_authorized"));
  // Called directly with interval 0 and no limit; a refusal ends it after one poll.
  const auto result = Service().pollForToken("acme", kCode, "/client/token", "x-device-code", 0, 0);
  EXPECT_TRUE(result.error().Is(ErrUnauthorizedForOrg()));
  EXPECT_EQ(errorreport::Statistics().sent, 1u);
  ASSERT_TRUE(errorreport::Init({}).has_value());  // reporting off again for the rest of this process
}

// Each dash-separated word gets a capital first letter and a lower-case rest; a name containing a
// space comes back unchanged.
TEST(CanonicalHeaderName, CapitalisesEachWord) {
  const std::pair<const char*, const char*> cases[] = {{"x-device-code", "X-Device-Code"},
                                                       {"X-DEVICE-CODE", "X-Device-Code"},
                                                       {"code", "Code"},
                                                       {"a--b", "A--B"},
                                                       {"bad name", "bad name"}};
  for (const auto& [in, out] : cases) EXPECT_EQ(CanonicalHeaderName(in), out) << in;
}

}  // namespace
}  // namespace quorvel::cloud
