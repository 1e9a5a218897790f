// The supervisor on a private bus with a recording notification server, GNOME Shell's stand-in and a
// stand-in for the X11 tray icon program (a script that records its start and then runs, ends
// without a tray or crashes).

#include "internal/desktop/supervisor.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "internal/desktop/fallback_process.h"
#include "internal/desktop/gnome_extensions.h"
#include "internal/desktop/notices.h"
#include "internal/desktop/testing/fake_gnome_shell.h"
#include "internal/logs/recording_logger.h"
#include "lib/notifications/testing/recording_server.h"
#include "lib/systray/host/testing/desktop.h"
#include "lib/testsupport/eventually.h"
#include "lib/testsupport/status_matchers.h"

#include <gmock/gmock.h>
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

  void StartSupervisor(const std::string& program, std::chrono::milliseconds noTrayPatience = 300ms) {
    SupervisorOptions options;
    options.itemBusName = [] { return std::string(kItem); };
    options.busAddress = desktop_->Address();
    options.fallbackProgram = program;
    options.runtimeDir = In("runtime");
    options.watcherGrace = 100ms;
    options.firstRestartDelay = 50ms;
    options.maxRestartDelay = 200ms;
    options.callTimeout = 5s;
    options.noTrayPatience = noTrayPatience;
    supervisor_ = std::make_unique<Supervisor>(options, *logger_);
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

TEST_F(SupervisorTest, IconProgramRunsWhileNoWatcherIsOnTheBus) {
  StartSupervisor(StandIn("exec sleep 600"));
  ASSERT_TRUE(Eventually([&] { return Starts().size() == 1; }));
  const std::string first = Starts().front();
  EXPECT_NE(first.find(std::string("--item ") + kItem + " --menu /MenuBar " + desktop_->Address()), std::string::npos)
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

  const pid_t second = PidOf(Starts().back());
  supervisor_.reset();
  EXPECT_FALSE(Alive(second)) << "left running after the tray ended";
}

TEST_F(SupervisorTest, NothingStartsWhileAWatcherIsThere) {
  StartWatcher();
  StartSupervisor(StandIn("exec sleep 600"));
  // Ten times the grace period: nothing may happen, so there is nothing to wait for.
  std::this_thread::sleep_for(1s);
  EXPECT_TRUE(Starts().empty());
  EXPECT_TRUE(notifications_->Notifications().empty());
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

TEST_F(SupervisorTest, NoTrayOfAnyKindIsToldOnceInLogAndNotification) {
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
    // Retried with back-off, never told again.
    if (!c.then.empty()) {
      ASSERT_TRUE(Eventually([&] { return Starts().size() >= 4; }));
    }
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(Count(*logger_, c.firstLine), 1u);
    EXPECT_EQ(Count(*logger_, kNoTrayLine), 1u);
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
    ASSERT_TRUE(Eventually([&] { return Starts().size() >= 3; }));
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
  StartSupervisor(StandIn("exit 3"));
  ASSERT_TRUE(Eventually([&] { return shell_->InfoCalls() > asked && Starts().size() >= 3; }));
  EXPECT_EQ(notifications_->Notifications().size(), 1u);
  EXPECT_EQ(Count(*logger_, kNoTrayLine), 0u);
}

TEST_F(SupervisorTest, GnomeWithTheExtensionOnTellsNothingWhileItsWatcherIsLate) {
  StartShell({{kAppIndicatorUuids.back(), test::kEnabled}});
  StartSupervisor(StandIn("exit 3"));
  ASSERT_TRUE(Eventually([&] { return Starts().size() >= 3; }));
  EXPECT_TRUE(logger_->Contains("GNOME's AppIndicator extension is on, but no tray host is on the bus"));
  EXPECT_TRUE(notifications_->Notifications().empty());
  EXPECT_EQ(Count(*logger_, kNoTrayLine), 0u);
}

TEST(FallbackEnds, ExitStatusesAndBackOff) {
  struct Case {
    exec::ExitStatus status;
    FallbackEnd expected;
  } cases[] = {{{3, 0}, FallbackEnd::kNoTray},  {{4, 0}, FallbackEnd::kNoTray}, {{5, 0}, FallbackEnd::kNoItem},
               {{0, 0}, FallbackEnd::kNoItem},  {{1, 0}, FallbackEnd::kFailed}, {{-1, 11}, FallbackEnd::kFailed},
               {{-1, 15}, FallbackEnd::kFailed}};
  for (const Case& c : cases) EXPECT_EQ(Classify(c.status), c.expected) << c.status.Describe();

  Backoff backoff(100ms, 350ms);
  std::vector<long> delays;
  for (int i = 0; i < 5; ++i) delays.push_back(backoff.Next().count());
  EXPECT_EQ(delays, (std::vector<long>{100, 200, 350, 350, 350}));
  backoff.Reset();
  EXPECT_EQ(backoff.Next(), 100ms);
}

TEST_F(SupervisorTest, GnomeExtensionStatesFromTheShell) {
  struct Case {
    double shell;
    ExtensionState expected;
  } cases[] = {{1, ExtensionState::kEnabled}, {2, ExtensionState::kDisabled}, {6, ExtensionState::kDisabled},
               {3, ExtensionState::kBroken},  {4, ExtensionState::kBroken},   {99, ExtensionState::kBroken}};
  for (const Case& c : cases) EXPECT_EQ(StateFromShell(c.shell), c.expected) << c.shell;

  // Either identifier counts; an enabled one wins over one that is off.
  StartShell({{kAppIndicatorUuids[0], test::kDisabled}, {kAppIndicatorUuids[1], test::kEnabled}});
  auto found = QueryAppIndicator(desktop_->Address(), 5s);
  ASSERT_THAT(found, IsOk());
  EXPECT_EQ(found->state, ExtensionState::kEnabled);
  EXPECT_EQ(found->uuid, kAppIndicatorUuids[1]);
  EXPECT_EQ(found->name, "AppIndicator and KStatusNotifierItem Support");
}

// A shell that answers with more than it should: what is not needed is skipped, and a reply past
// any sane size is refused rather than read.
TEST_F(SupervisorTest, GnomeRepliesAreReadForTheirFewKeysAndAFloodIsRefused) {
  struct Case {
    int padding;
    bool refused;
  } cases[] = {{100, false}, {kMaxExtensionInfoEntries + 10, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.padding);
    shell_.reset();
    StartShell({{kAppIndicatorUuids[0], test::kDisabled}}, {.padding_entries = c.padding});
    auto found = QueryAppIndicator(desktop_->Address(), 5s);
    if (c.refused) {
      EXPECT_THAT(found, ::quorvel::test::ErrorIs(::testing::HasSubstr("reply too large")));
      continue;
    }
    ASSERT_THAT(found, IsOk());
    EXPECT_EQ(found->state, ExtensionState::kDisabled);
    EXPECT_EQ(found->name, "Ubuntu AppIndicators");
  }
}

}  // namespace
}  // namespace quorvel::desktop
