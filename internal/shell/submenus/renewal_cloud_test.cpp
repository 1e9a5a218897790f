// Renewal through the real sign-in against the simulated cloud API, on a private bus.

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>

#include "internal/cloud/auth_service.h"
#include "internal/shell/submenus/bus_fixture.h"
#include "internal/shell/submenus/key_expiry_manager.h"

// Passed to posix_spawn below, so the simulated cloud runs with the test's own environment.
extern char** environ;

namespace quorvel::shell::test {
namespace {

// quorvel-sim-cloud approving every organization but "refused", polled without pauses.
class SimCloud {
 public:
  // Starts the simulated cloud with its stdout on a pipe and takes the first line it prints as the
  // base URL. If the pipe or the spawn fails, the URL stays empty, and the fixture's SetUp
  // assertion reports it.
  SimCloud() {
    int fds[2];
    if (::pipe(fds) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child's stdout becomes the pipe's write end, so whatever it prints first arrives on the
    // read end.
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    std::vector<std::string> args = {SIM_CLOUD_BINARY, "--outcome",  "approve:1", "--org",
                                     "refused=refuse", "--interval", "0"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // pid_ is set to -1 on failure so the destructor signals no process.
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    out_ = ::fdopen(fds[0], "r");
    char line[256] = {};
    // Only the first line is read, up to 255 characters. Its trailing newline is dropped so the
    // URL can be used as is.
    if (out_ != nullptr && std::fgets(line, sizeof line, out_) != nullptr) {
      url_ = line;
      if (!url_.empty() && url_.back() == '\n') url_.pop_back();
    }
  }
  ~SimCloud() {
    // SIGTERM stops the server and waitpid reaps it, so no process outlives the test. The pipe is
    // closed only afterwards.
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      int status = 0;
      ::waitpid(pid_, &status, 0);
    }
    if (out_ != nullptr) std::fclose(out_);
  }
  const std::string& Url() const { return url_; }

 private:
  pid_t pid_ = -1;
  std::FILE* out_ = nullptr;
  std::string url_;
};

class RenewalAgainstCloud : public MenuOnBus {
 protected:
  void SetUp() override {
    MenuOnBus::SetUp();
    if (HasFatalFailure()) return;
    // A pipe or spawn failure leaves the URL empty and fails here, with the URL printed.
    ASSERT_TRUE(cloud.Url().starts_with("http://127.0.0.1:")) << cloud.Url();
    reminder = tray_->AddMenuItem("Loading...");
    reminderAction = tray_->AddMenuItem("Click here to renew your access...");
    profileEmail = tray_->AddMenuItem("user@example.com");
    parents = {.keyExpiryReminder = reminder, .keyExpiryReminderAction = reminderAction, .profileEmail = profileEmail};
    appState.SetProfileAvailable(true);
    // Receives what the sign-in prints (authOptions.out), keeping it out of the test output.
    printed = std::tmpfile();
  }
  void TearDown() override {
    MenuOnBus::TearDown();
    if (printed != nullptr) std::fclose(printed);
  }

  // Kept by the fixture, past the writer whose lanes run its handlers.
  KeyExpiryManager* Manager() {
    cloud::AuthOptions authOptions;
    authOptions.base_url = cloud.Url();
    // Names the `true` command as the opener, so no browser is started.
    authOptions.url_opener = {"true"};
    authOptions.poll_interval_unit = 10ms;
    authOptions.out = printed;
    // Each login builds a fresh AuthService from the captured options and runs the real sign-in
    // against the simulated cloud.
    LoginFunction login = [this, authOptions](const std::string& org, bool registerDevice) {
      return cloud::AuthService(logger, service, authOptions).Login(org, registerDevice).TokenOrError();
    };
    KeyExpiryManager::Options options;
    // Reported messages land in the journal with a "report: " prefix, where the refused-renewal
    // test looks for them.
    options.reportMessage = [this](std::string_view message) { journal.Add("report: " + std::string(message)); };
    managers.push_back(
        std::make_unique<KeyExpiryManager>(logger, service, gui, appState, std::move(login), std::move(options)));
    return managers.back().get();
  }

  // The account entries under the e-mail, as the tray shows them.
  void Render(KeyExpiryManager& manager) {
    // Fails the test if the manager has nothing to render; otherwise applies the account rows to
    // the account sub-menu.
    std::optional<submenus::KeyExpiryRender> render = manager.Render();
    ASSERT_TRUE(render.has_value());
    Menu().Apply(SubMenu::kAccount, render->account);
  }

  SimCloud cloud;
  std::FILE* printed = nullptr;
  std::shared_ptr<systray::MenuItem> reminder;
  std::shared_ptr<systray::MenuItem> reminderAction;
  std::shared_ptr<systray::MenuItem> profileEmail;
  std::vector<std::unique_ptr<KeyExpiryManager>> managers;
};

// The expected order is: register the device with the fresh token, show the loading indicator,
// re-authenticate with that same token, close the indicator, then tell the user.
TEST_F(RenewalAgainstCloud, ApprovedRenewalRegistersReAuthenticatesAndTellsTheUser) {
  appState.SetCurrentOrg("acme");
  auto manager = Manager();
  Render(*manager);
  ASSERT_TRUE(ClickPath("user@example.com/Renew your access"));
  // Waits for at least five lines, then requires exactly five, so an extra call still fails the
  // test.
  ASSERT_TRUE(Eventually([&] { return journal.Size() >= 5; })) << testing::PrintToString(journal.Lines());
  const auto lines = journal.Lines();
  ASSERT_EQ(lines.size(), 5u) << testing::PrintToString(lines);
  ASSERT_TRUE(lines[0].starts_with("RegisterDevice ")) << lines[0];
  const std::string token = lines[0].substr(std::string("RegisterDevice ").size());
  EXPECT_FALSE(token.empty());
  EXPECT_EQ(lines[1], "Open loading_indicator Renewing your access...");
  EXPECT_EQ(lines[2], "ReAuthKey " + token);
  EXPECT_EQ(lines[3], "Close");
  EXPECT_EQ(lines[4], "Open message_dialog Your access has been successfully renewed.");
}

// The simulated cloud refuses this organization. The failure must only reach the log and the
// report, and the GUI and the service must see no calls.
TEST_F(RenewalAgainstCloud, RefusedRenewalIsOnlyLoggedAndReported) {
  appState.SetCurrentOrg("refused");
  auto manager = Manager();
  Render(*manager);
  ASSERT_TRUE(ClickPath("user@example.com/Renew your access"));
  ASSERT_TRUE(Eventually([&] { return logger.Contains("failed to login"); }));
  // Exactly one line, the report: no dialog or service call is journaled.
  ASSERT_TRUE(Eventually([&] { return journal.Size() == 1; }));
  EXPECT_TRUE(journal.Lines()[0].starts_with("report: failed to log into org (refused): ")) << journal.Lines()[0];
  EXPECT_TRUE(gui.Calls().empty());
  EXPECT_TRUE(service.Calls().empty());
}

}  // namespace
}  // namespace quorvel::shell::test
