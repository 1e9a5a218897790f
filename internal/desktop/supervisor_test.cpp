// The supervisor on a private bus with a recording notification server, GNOME Shell's stand-in and a
// stand-in for the X11 tray icon program (a script that records its start and then runs, ends
// without a tray or crashes). It hears of the watcher as the platform tells it: from a tray on the
// same bus, or from the test playing the platform. What the policy must not do is shown from its
// tables (reachability_policy_test.cpp); here a wait ends on something that happens after the moment
// in question.

#include "internal/desktop/supervisor.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "internal/desktop/gnome_extensions.h"
#include "internal/desktop/notices.h"
#include "internal/desktop/testing/fake_gnome_shell.h"
#include "internal/logs/recording_logger.h"
#include "lib/notifications/testing/recording_server.h"
#include "lib/systray/host/testing/desktop.h"
#include "lib/systray/tray.h"
#include "lib/testsupport/eventually.h"
#include "lib/testsupport/status_matchers.h"
#include "lib/testsupport/temp_dir.h"

namespace quorvel::desktop {
namespace {

using namespace std::chrono_literals;
using ::quorvel::test::Eventually;
using ::quorvel::test::IsOk;
using ::quorvel::test::kPatience;
using ::quorvel::test::TempDir;

constexpr const char* kItem = "org.kde.StatusNotifierItem-1-1";

std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::size_t Count(const logs::RecordingLogger& logger, std::string_view message) {
  const auto messages = logger.Messages();
  return static_cast<std::size_t>(std::count(messages.begin(), messages.end(), message));
}

constexpr const char* kCrashLine = "the X11 tray icon program ended unexpectedly; restarting it with back-off";
constexpr const char* kNoTrayLine = "no system tray on this desktop: the tray icon cannot be shown";

// The supervisor's times in these tests.
const PolicyOptions kPolicy{
    .watcher_grace = 100ms, .first_restart_delay = 50ms, .max_restart_delay = 200ms, .no_tray_patience = 300ms};
// A program that keeps ending without a tray is started this often by the time the patience since
// its first end has passed: the restarts wait at least 50 + 100 + 200 ms after the ends before them.
// Whatever was decided about telling the user of no tray was decided before this start.
constexpr std::size_t kStartsPastPatience = 4;

class SupervisorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::make_unique<TempDir>();
    std::filesystem::create_directories(In("runtime"));
    logger_ = std::make_unique<logs::RecordingLogger>();
    // No watcher until a test starts one: the supervisor's fallback is for desktops without.
    auto desktop = systray_testing::Desktop::Start({.watcher = false});
    ASSERT_THAT(desktop, IsOk());
    desktop_ = std::move(*desktop);
    auto notifications = notifications::test::RecordingServer::Start(desktop_->Address());
    ASSERT_THAT(notifications, IsOk());
    notifications_ = std::move(*notifications);
  }

  void TearDown() override {
    supervisor_.reset();
    if (desktop_) desktop_->StopWatcher();
    shell_.reset();
    notifications_.reset();
    desktop_.reset();
    dir_.reset();
  }

  // The path of `name` in the test's folder.
  std::string In(const std::string& name) const { return *dir_ / name; }

  // A stand-in program: records "<pid> <arguments> <bus address>" on a line, then runs `then`.
  std::string StandIn(const std::string& then) {
    const std::string path = In("fallback-stand-in");
    std::ofstream(path) << "#!/bin/sh\necho \"$$ $* $DBUS_SESSION_BUS_ADDRESS\" >> '" << StartsFile() << "'\n"
                        << then << "\n";
    ::chmod(path.c_str(), 0755);
    return path;
  }
  std::string StartsFile() const { return In("starts"); }
  std::vector<std::string> Starts() const {
    std::vector<std::string> lines;
    std::istringstream in(ReadFile(StartsFile()));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  // With the watcher absent, as the platform reports a bus without one.
  void StartSupervisor(const std::string& program,
                       std::chrono::milliseconds noTrayPatience = kPolicy.no_tray_patience) {
    supervisor_ = std::make_unique<Supervisor>(Options(program, noTrayPatience), *logger_);
    supervisor_->WatcherChanged(false);
  }
  SupervisorOptions Options(const std::string& program,
                            std::chrono::milliseconds noTrayPatience = kPolicy.no_tray_patience) {
    PolicyOptions policy = kPolicy;
    policy.no_tray_patience = noTrayPatience;
    return {.item_bus_name = [] { return std::string(kItem); },
            .bus_address = desktop_->Address(),
            .fallback_program = program,
            .runtime_dir = In("runtime"),
            .policy = policy,
            .call_timeout = 5s};
  }

  void StartWatcher() { ASSERT_THAT(desktop_->StartWatcher(), IsOk()); }

  void StartShell(std::map<std::string, double> extensions, test::FakeGnomeShell::Options options = {}) {
    auto shell = test::FakeGnomeShell::Start(desktop_->Address(), std::move(extensions), options);
    ASSERT_THAT(shell, IsOk());
    shell_ = std::move(*shell);
  }

  std::unique_ptr<TempDir> dir_;
  std::unique_ptr<logs::RecordingLogger> logger_;
  std::unique_ptr<systray_testing::Desktop> desktop_;
  std::unique_ptr<notifications::test::RecordingServer> notifications_;
  std::unique_ptr<test::FakeGnomeShell> shell_;
  std::unique_ptr<Supervisor> supervisor_;
};

pid_t PidOf(const std::string& startLine) { return static_cast<pid_t>(std::stol(startLine)); }
bool Alive(pid_t pid) { return ::kill(pid, 0) == 0; }

// Wired as the program wires it: the platform's reports of the watcher drive the supervisor, which
// shows the platform's own item.
TEST_F(SupervisorTest, IconProgramRunsWhileThePlatformReportsNoWatcher) {
  Supervisor* told = nullptr;
  systray::Options tray_options = desktop_->TrayOptions("reachability");
  tray_options.watcherChanged = [&told](bool present) { told->WatcherChanged(present); };
  systray::Tray tray(tray_options);
  SupervisorOptions options = Options(StandIn("exec sleep 600"));
  options.item_bus_name = [&tray] { return tray.BusName(); };
  // Declared after the tray and before its runner: stopped after the platform, before the tray goes.
  auto supervisor = std::make_unique<Supervisor>(options, *logger_);
  told = supervisor.get();
  auto running = std::make_unique<systray_testing::TrayRunner>(tray);

  ASSERT_TRUE(Eventually([&] { return Starts().size() == 1; }));
  const std::string first = Starts().front();
  EXPECT_NE(first.find("--item " + tray.BusName() + " --menu /MenuBar " + desktop_->Address()), std::string::npos)
      << first;

  StartWatcher();
  EXPECT_TRUE(Eventually([&] { return !Alive(PidOf(first)); })) << "still running with a watcher";
  EXPECT_TRUE(Eventually(
      [&] { return logger_->Contains("a tray host appeared: the icon moved there from the X11 system tray"); }));

  desktop_->StopWatcher();
  ASSERT_TRUE(Eventually([&] { return Starts().size() == 2; })) << "not back after the watcher left";
  EXPECT_TRUE(Alive(PidOf(Starts().back())));
  // Stopped on request is no failure, and a tray was there all along: nothing to tell.
  EXPECT_EQ(Count(*logger_, kCrashLine), 0u);
  EXPECT_TRUE(notifications_->Notifications().empty());

  running.reset();
  const pid_t second = PidOf(Starts().back());
  supervisor.reset();
  EXPECT_FALSE(Alive(second)) << "left running after the tray ended";
}

TEST_F(SupervisorTest, CrashesAreLoggedOnceAndRestartedWithBackOff) {
  StartSupervisor(StandIn("kill -SEGV $$"));
  ASSERT_TRUE(Eventually([&] { return Starts().size() >= 4; }));
  EXPECT_EQ(Count(*logger_, kCrashLine), 1u);
  const auto entries = logger_->Entries();
  const auto crash =
      std::find_if(entries.begin(), entries.end(), [](const auto& e) { return e.message == kCrashLine; });
  ASSERT_NE(crash, entries.end());
  EXPECT_NE(crash->fields.find("signal"), std::string::npos) << crash->fields;
  EXPECT_TRUE(notifications_->Notifications().empty());
}

TEST_F(SupervisorTest, NoTrayOfAnyKindIsToldOncePerLoginInLogAndNotification) {
  struct Case {
    std::string name;
    std::string then;  // empty: the program is missing
    std::string firstLine;
  } cases[] = {
      {"no tray manager", "exit 3", "the X display has no system tray"},
      {"no X display", "exit 4", "the X display has no system tray"},
      {"program missing", "", "failed to start the X11 tray icon program"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    const std::string program = c.then.empty() ? In("not-installed") : StandIn(c.then);
    StartSupervisor(program);
    ASSERT_TRUE(notifications_->WaitForNotifications(1, kPatience));
    EXPECT_EQ(notifications_->Notifications().front().summary, NoTrayNotice().summary);
    EXPECT_NE(notifications_->Notifications().front().body.find("connection stays as it is"), std::string::npos);
    if (!c.then.empty()) {
      // Retried with back-off past the next stretch's patience: not told again.
      const std::size_t told_at = Starts().size();
      ASSERT_TRUE(Eventually([&] { return Starts().size() >= told_at + kStartsPastPatience; }));
      EXPECT_EQ(Count(*logger_, kNoTrayLine), 1u);
    }
    EXPECT_EQ(Count(*logger_, c.firstLine), 1u);

    // The tray started again in the same login: it logs what it finds, the user is not told again.
    supervisor_.reset();
    StartSupervisor(program);
    ASSERT_TRUE(Eventually([&] { return Count(*logger_, kNoTrayLine) == 2; }));
    supervisor_.reset();
    EXPECT_EQ(notifications_->Notifications().size(), 1u);
  }
}

// An X server or panel restarting: no tray for a moment, then the icon program stays. Not told.
TEST_F(SupervisorTest, ATrayBackWithinThePatienceIsNotToldAsMissing) {
  StartSupervisor(StandIn("[ \"$(wc -l < '" + StartsFile() + "')\" -le 2 ] && exit 3\nexec sleep 600"), 3s);
  ASSERT_TRUE(Eventually([&] { return logger_->Contains("the X display has a system tray again"); }));
  EXPECT_EQ(Starts().size(), 3u);
  EXPECT_EQ(Count(*logger_, kNoTrayLine), 0u);
  EXPECT_TRUE(notifications_->Notifications().empty());
}

// GNOME in an X11 session has no system tray of its own: the stand-in ends as without one.
TEST_F(SupervisorTest, GnomeWithTheExtensionOffOffersToTurnItOnByTheNameTheShellGives) {
  struct Case {
    const char* label;
    test::FakeGnomeShell::Options shell;
  } cases[] = {{"with gjs", {}}, {"without gjs: the shell's own object answers", {.extensions_service = false}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TearDown();
    SetUp();
    const std::string uuid = kAppIndicatorUuids.front();
    StartShell({{uuid, test::kDisabled}}, c.shell);
    StartSupervisor(StandIn("exit 3"));
    ASSERT_TRUE(notifications_->WaitForNotifications(1, kPatience));
    const auto notice = notifications_->Notifications().front();
    EXPECT_EQ(notice.summary, ExtensionDisabledNotice("").summary);
    EXPECT_NE(notice.body.find("\"Ubuntu AppIndicators\" extension"), std::string::npos) << notice.body;
    ASSERT_GE(notice.actions.size(), 2u);
    EXPECT_EQ(notice.actions[0], kEnableExtensionAction);

    notifications_->InvokeAction(notice.id, kEnableExtensionAction);
    ASSERT_TRUE(shell_->WaitForEnableCalls(1, kPatience));
    EXPECT_EQ(shell_->EnableCalls(), std::vector<std::string>{uuid});
    EXPECT_TRUE(Eventually([&] { return logger_->Contains("turned on GNOME's AppIndicator extension"); }));
    // The GNOME notice is the one thing told: not the notice of no tray at all as well.
    ASSERT_TRUE(Eventually([&] { return Starts().size() >= kStartsPastPatience; }));
    EXPECT_EQ(notifications_->Notifications().size(), 1u);
    EXPECT_EQ(Count(*logger_, kNoTrayLine), 0u);
  }
}

TEST_F(SupervisorTest, GnomeWithoutTheExtensionNamesThePackageOncePerLogin) {
  StartShell({});
  StartSupervisor(StandIn("exit 3"));
  ASSERT_TRUE(notifications_->WaitForNotifications(1, kPatience));
  const auto notice = notifications_->Notifications().front();
  EXPECT_NE(notice.body.find("gnome-shell-extension-appindicator"), std::string::npos) << notice.body;
  EXPECT_TRUE(notice.actions.empty());
  EXPECT_EQ(
      Count(*logger_, "GNOME's AppIndicator extension is not installed: telling the user which package to install"),
      1u);

  // The tray started again in the same login: asked again, told nothing again.
  supervisor_.reset();
  const int asked = shell_->InfoCalls();
  const std::size_t started = Starts().size();
  StartSupervisor(StandIn("exit 3"));
  ASSERT_TRUE(
      Eventually([&] { return shell_->InfoCalls() > asked && Starts().size() >= started + kStartsPastPatience; }));
  supervisor_.reset();
  EXPECT_EQ(notifications_->Notifications().size(), 1u);
  EXPECT_EQ(Count(*logger_, kNoTrayLine), 0u);
}

TEST_F(SupervisorTest, GnomeWithTheExtensionOnTellsNothingWhileItsWatcherIsLate) {
  StartShell({{kAppIndicatorUuids.back(), test::kEnabled}});
  StartSupervisor(StandIn("exit 3"));
  ASSERT_TRUE(Eventually([&] { return Starts().size() >= kStartsPastPatience; }));
  EXPECT_TRUE(logger_->Contains("GNOME's AppIndicator extension is on, but no tray host is on the bus"));
  EXPECT_TRUE(notifications_->Notifications().empty());
  EXPECT_EQ(Count(*logger_, kNoTrayLine), 0u);
}

}  // namespace
}  // namespace quorvel::desktop
