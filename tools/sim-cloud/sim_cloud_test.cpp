#include "tools/sim-cloud/sim_cloud.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "internal/service/quorvel_service_impl.h"
#include "internal/cloud/auth_service.h"
#include "internal/cloud/client_token.h"
#include "internal/logs/recording_logger.h"
#include "lib/exec/process.h"
#include "lib/testhttp/server.h"
#include "lib/testsupport/temp_dir.h"

extern char** environ;

namespace quorvel::simcloud {
namespace {

using namespace std::chrono_literals;

// Each accepted text maps to an Outcome of an optional reject status and a list of poll steps;
// e.g. approve:2 means two waiting polls before authorized, and script: lists one step per comma.
TEST(ParseOutcome, ReadsEveryForm) {
  using K = Step::Kind;
  const Step waiting{K::Status, "waiting", 0};
  const std::pair<const char*, Outcome> good[] = {
      {"approve", {std::nullopt, {{K::Status, "authorized", 0}}}},
      {"approve:2", {std::nullopt, {waiting, waiting, {K::Status, "authorized", 0}}}},
      {"refuse:1", {std::nullopt, {waiting, {K::Status, "not_authorized", 0}}}},
      {"wait", {std::nullopt, {waiting}}},
      {"no-email", {std::nullopt, {{K::NoEmail, "", 0}}}},
      {"reject:401", {401, {}}},
      {"fail:500", {std::nullopt, {{K::Http, "", 500}}}},
      {"hang", {std::nullopt, {{K::Hang, "", 0}}}},
      {"script:500,waiting,bogus,garbage,no-email,hang,authorized",
       {std::nullopt,
        {{K::Http, "", 500},
         waiting,
         {K::Status, "bogus", 0},
         {K::Garbage, "", 0},
         {K::NoEmail, "", 0},
         {K::Hang, "", 0},
         {K::Status, "authorized", 0}}}},
  };
  for (const auto& [text, outcome] : good) {
    auto parsed = ParseOutcome(text);
    ASSERT_TRUE(parsed.has_value()) << text << ": " << parsed.error().Message();
    EXPECT_EQ(*parsed, outcome) << text;
  }
  // Rejected forms include empty text, non-numeric or negative counts, reject with no status or
  // with 99, empty script items, unknown words and a count on wait.
  for (const char* bad : {"", "approve:x", "approve:-1", "reject", "reject:99", "fail:abc", "script:", "script:a,,b",
                          "sometimes", "wait:3"}) {
    EXPECT_FALSE(ParseOutcome(bad).has_value()) << bad;
  }
}

// A simulated cloud on a loopback port with the real sign-in client against it, and a local
// service stand-in that accepts device registrations.
class SignInAgainstSim : public ::testing::Test {
 protected:
  SignInAgainstSim() {
    daemon_ = testhttp::Server::ListenUnix(dir_ / "service.sock").value();
    daemon_->SetReply("POST", "/devices/register", testhttp::Reply::With(200));
    service_ = std::make_unique<service::QuorvelServiceImpl>(daemon_->SocketPath());
    out_ = std::tmpfile();
  }
  // Stops the HTTP server before any member is destroyed, so no handler thread calls into cloud_
  // while it goes away.
  ~SignInAgainstSim() override {
    if (server_) server_->Stop();
    std::fclose(out_);
  }

  void StartCloud(CloudOptions options) {
    // The old server is stopped before cloud_ is replaced, because its handler reads cloud_
    // through `this` on every request.
    if (server_) server_->Stop();
    cloud_ = std::make_unique<SimCloud>(std::move(options));
    // Port 0 lets the system pick a free port, which Login reads back through Port().
    server_ = HttpServer::Listen(0, [this](const HttpRequest& r) { return cloud_->Handle(r); }).value();
  }
  // max_attempts counts polls after the first, so the client polls at most max_attempts + 1 times.
  static CloudOptions With(const char* outcome, uint64_t max_attempts = 5) {
    CloudOptions options;
    options.default_outcome = ParseOutcome(outcome).value();
    options.poll_interval = 1;
    options.max_attempts = max_attempts;
    return options;
  }
  cloud::LoginResult Login(const std::string& org, std::chrono::milliseconds request_timeout = 5s) {
    cloud::AuthOptions options;
    options.base_url = "http://127.0.0.1:" + std::to_string(server_->Port()) + "/api/v1";
    // A 10 ms unit keeps the one-interval waits between polls short.
    options.poll_interval_unit = 10ms;
    // `true` exits at once without fetching the page, so approval can come only from the script.
    options.url_opener = {"true"};
    options.out = out_;
    options.request_timeout = request_timeout;
    return cloud::AuthService(logger_, *service_, options).Login(org, true);
  }

  test::TempDir dir_;
  std::unique_ptr<testhttp::Server> daemon_;
  std::unique_ptr<service::QuorvelServiceImpl> service_;
  std::unique_ptr<SimCloud> cloud_;
  std::unique_ptr<HttpServer> server_;
  std::FILE* out_ = nullptr;
  logs::RecordingLogger logger_;
};

TEST_F(SignInAgainstSim, ScriptedOutcomes) {
  struct Case {
    const char* outcome;
    uint64_t max_attempts;
    std::string error;  // "" for success
    uint64_t polls;
  };
  // polls is what the cloud counted: the first poll plus at most max_attempts more, e.g. wait with
  // 2 gives 3 and fail:500 with 1 gives 2, while reject:401 fails before any session exists and
  // gives 0.
  const Case cases[] = {
      {"approve:2", 5, "", 3},
      {"script:500,waiting,authorized", 5, "", 3},
      {"refuse:1", 5, "polling for authorized token failed: authenticated user is not authorized for organization", 2},
      {"wait", 2, "polling for authorized token failed: client device authorization flow not (yet) completed", 3},
      {"script:bogus", 1, "polling for authorized token failed: unexpected client device authorization status", 2},
      {"fail:500", 1, "polling for authorized token failed: non 200 back from api", 2},
      {"no-email:1", 5, "can't find claim for user_email", 2},
      {"reject:401", 5, "client device authorization request returned non-200 status: 401", 0},
  };
  for (const auto& c : cases) {
    StartCloud(With(c.outcome, c.max_attempts));
    const auto result = Login("acme");
    EXPECT_EQ(result.error ? result.error->Message() : "", c.error) << c.outcome;
    EXPECT_EQ(cloud_->Stats().polls, c.polls) << c.outcome;
  }
  // Only the approvals were registered with the local service.
  EXPECT_EQ(daemon_->Requests().size(), 2u);
}

// Email, lifetime and extra claims set here must reach the client's decoded claims, and the token
// must pass the client's own validation.
TEST_F(SignInAgainstSim, MintsWellFormedTokensWithTheClaimsAskedFor) {
  CloudOptions options = With("approve");
  options.email = "bo@example.com";
  options.token_lifetime = 3600s;
  options.extra_claims = {{"role", "admin"}, {"level", 3}};
  StartCloud(options);
  const auto result = Login("acme");
  ASSERT_TRUE(result.ok()) << result.error->Message();
  EXPECT_EQ(result.claims.at("user_email"), "bo@example.com");
  EXPECT_EQ(result.claims.at("org"), "acme");
  EXPECT_EQ(result.claims.at("role"), "admin");
  EXPECT_EQ(result.claims.at("level").get<double>(), 3.0);
  const auto check = cloud::ValidateClientToken(result.token);
  EXPECT_TRUE(check.ok());
  EXPECT_EQ(check.email, "bo@example.com");
}

// beta's own outcome overrides the default, so one cloud approves acme and refuses beta.
TEST_F(SignInAgainstSim, OutcomesPerOrganization) {
  CloudOptions options = With("approve");
  options.per_org["beta"] = ParseOutcome("refuse").value();
  StartCloud(options);
  EXPECT_TRUE(Login("acme").ok());
  EXPECT_TRUE(Login("beta").error->Is(cloud::ErrUnauthorizedForOrg()));
}

// hang with one extra attempt: the token poll gets no answer, so the client's 300 ms request
// timeout ends the login while polling.
TEST_F(SignInAgainstSim, HungAndSlowRepliesEndWithinTheClientsBound) {
  StartCloud(With("hang", 1));
  const auto hung = Login("acme", 300ms);
  ASSERT_TRUE(hung.error.has_value());
  EXPECT_TRUE(hung.error->Message().starts_with(
      "polling for authorized token failed: failed request for client device authorization code status: "))
      << hung.error->Message();

  // A 2 s delay on every reply exceeds the 300 ms timeout already on the first POST, so the
  // failure comes while starting the sign-in.
  CloudOptions slow = With("approve");
  slow.delay = 2s;
  StartCloud(slow);
  const auto late = Login("acme", 300ms);
  ASSERT_TRUE(late.error.has_value());
  EXPECT_TRUE(late.error->Message().starts_with("failed to request client device authorization: "))
      << late.error->Message();
}

// max_attempts 0 means unlimited polls, so only the page visit approving the session can end this
// login.
TEST_F(SignInAgainstSim, ApprovesOnVisitingTheAuthorizationPage) {
  CloudOptions options = With("wait", 0);  // without the visit it would wait for ever
  options.approve_on_visit = true;
  StartCloud(options);
  // The URL opener is a real program that fetches the page, as a browser would.
  cloud::AuthOptions auth_options;
  auth_options.base_url = "http://127.0.0.1:" + std::to_string(server_->Port()) + "/api/v1";
  auth_options.poll_interval_unit = 10ms;
  auth_options.url_opener = {"curl", "-sS", "-o", "/dev/null"};
  auth_options.out = out_;
  // Skipped rather than failed where curl is absent.
  if (!exec::AppExists("curl").Installed) GTEST_SKIP() << "curl is not installed";
  const auto result = cloud::AuthService(logger_, *service_, auth_options).Login("acme", false);
  ASSERT_TRUE(result.ok()) << result.error->Message();
  // Exactly one visit, made by the curl opener.
  EXPECT_EQ(cloud_->Stats().page_visits, 1u);
}

#ifdef SIM_CLOUD_BINARY
// Runs the built program: --help must exit 0 and mention --outcome, an unknown outcome must exit
// 2, and a served instance must print its base URL as its first line and complete a sign-in.
TEST(SimCloudProgram, PrintsItsBaseUrlFirstAndServes) {
  auto help = exec::Execute({.argv = {SIM_CLOUD_BINARY, "--help"}}, true);
  ASSERT_TRUE(help.has_value());
  EXPECT_TRUE(help->status.Success());
  EXPECT_NE(help->stdout_text.find("--outcome"), std::string::npos);
  EXPECT_EQ(exec::Execute({.argv = {SIM_CLOUD_BINARY, "--outcome", "sometimes"}})->status.code, 2);

  int pipe_fds[2];
  // The child's standard output goes into a pipe so the test can read the base URL it prints
  // first.
  ASSERT_EQ(::pipe(pipe_fds), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
  std::vector<std::string> args = {SIM_CLOUD_BINARY, "--outcome", "approve:1", "--interval", "0"};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  ASSERT_EQ(posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipe_fds[1]);
  // The parent has closed its copy of the write end, so fgets sees end of file instead of blocking
  // if the child exits without printing.
  std::FILE* child_out = ::fdopen(pipe_fds[0], "r");
  char line[256] = {};
  const bool got_line = std::fgets(line, sizeof line, child_out) != nullptr;

  std::string base_url(line);
  // Strips the newline fgets keeps.
  if (!base_url.empty() && base_url.back() == '\n') base_url.pop_back();
  EXPECT_TRUE(got_line);
  EXPECT_TRUE(base_url.starts_with("http://127.0.0.1:") && base_url.ends_with("/api/v1")) << base_url;

  logs::RecordingLogger logger;
  // The service client points at a socket that does not exist.
  service::QuorvelServiceImpl service("/nonexistent.sock");
  cloud::AuthOptions options;
  options.base_url = base_url;
  options.url_opener = {"true"};
  std::FILE* out = std::tmpfile();
  options.out = out;
  const auto result = cloud::AuthService(logger, service, options).Login("acme", false);
  EXPECT_TRUE(result.ok()) << result.error->Message();

  ::kill(pid, SIGTERM);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // SIGTERM must end the program with exit status 0, not by the signal itself.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  std::fclose(child_out);
  std::fclose(out);
}
#endif

}  // namespace
}  // namespace quorvel::simcloud
