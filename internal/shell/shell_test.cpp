// The tray in-process: its real platform on a private bus with a host, the real view state over a
// scripted service, a recording GUI client and recording sub-menus; delays shortened.

#include "internal/shell/shell.h"
#include "internal/shell/testing/recording_sub_menus.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <optional>

#include "internal/gui/testing/fake_gui_client.h"
#include "internal/logs/recording_logger.h"
#include "internal/service/testing/fake_quorvel_service.h"
#include "lib/clipboard/testing/stand_in_tools.h"
#include "lib/systray/host/private_bus.h"
#include "lib/systray/host/testing/desktop.h"
#include "lib/testsupport/journal.h"
#include "lib/testsupport/status_matchers.h"
#include "lib/wake/testing/stand_ins.h"

namespace quorvel::shell {
namespace {

using namespace std::chrono_literals;
using systray_testing::Desktop;
using systray_testing::Eventually;
using test::IsOk;
using test::Journal;

// What the scripted service answers; changed by tests while the tray runs.
struct ServiceScript {
  std::mutex mu;
  bool versionFails = false;
  std::string version = "1.8.3";
  bool vpnRunning = false;
  bool vpnStatusFails = false;
  bool updateFails = false;
  std::string profileName = "Dana Developer";
  std::string profileEmail = "dana@acme.example";
  std::optional<service::Time> keyExpiresAt = std::chrono::time_point_cast<std::chrono::nanoseconds>(
      std::chrono::system_clock::now() + std::chrono::hours(24 * 14));
  int resources = 3;
  int exitNodes = 1;
  int generation = 0;  // bumped to make the device state count as changed
  bool addOrgFails = false;
};

// Holds the service's answers while set, as a service that hangs does (bounded against hangs of
// the test itself).
class Hang {
 public:
  void Hold() {
    std::lock_guard lock(mu_);
    held_ = true;
  }
  void Release() {
    std::lock_guard lock(mu_);
    held_ = false;
    released_.notify_all();
  }
  void WaitWhileHeld() {
    std::unique_lock lock(mu_);
    released_.wait_for(lock, 60s, [&] { return !held_; });
  }

 private:
  std::mutex mu_;
  std::condition_variable released_;
  bool held_ = false;
};

service::StateResponse MakeState(ServiceScript& s) {
  service::StateResponse state;
  state.SelfIPv4 = "100.64.0.7";
  state.Key.ExpiresAt = s.keyExpiresAt;
  state.LastUpdatedAt = service::Time{} + std::chrono::hours(24 * 365 * 50) + std::chrono::minutes(s.generation);
  service::Peer peer;
  peer.Name = "gateway";
  const auto add = [&](std::string name, std::string type) {
    service::Service service;
    service.Name = std::move(name);
    service.Type = std::move(type);
    peer.Services.push_back(std::move(service));
  };
  for (int i = 0; i < s.resources; ++i) add("res-" + std::to_string(i), "ssh");
  for (int i = 0; i < s.exitNodes; ++i) add("exit-" + std::to_string(i), "exit_node");
  state.Peers.push_back(peer);
  return state;
}

class TrayInProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    auto desktop = Desktop::Start();
    ASSERT_THAT(desktop, IsOk());
    desktop_ = std::move(*desktop);
    ScriptService();
    gui_->OnCall([this](const std::string& line) {
      journal_.Add("GUI " + line);
      if (line == "Open about") {
        std::unique_lock lock(gui_mu_);
        gui_held_.wait_for(lock, 30s, [&] { return !hold_about_; });
      }
    });
  }

  void TearDown() override {
    ReleaseAbout();
    reads_.Release();
    update_.Release();
    StopTray();
    desktop_.reset();
  }

  void ScriptService() {
    auto& f = *service_;
    f.OnCall([this](const std::string& line) {
      journal_.Add(line);
      if (line.starts_with("UpdateVPNStatus")) {
        update_.WaitWhileHeld();
      } else {
        reads_.WaitWhileHeld();
      }
      // The service's VPN follows what it was asked, unless it refuses.
      std::lock_guard lock(script_.mu);
      if (line.starts_with("UpdateVPNStatus ") && !script_.updateFails) script_.vpnRunning = line.ends_with("true");
    });
    f.version = [this]() -> Result<service::VersionResponse> {
      std::lock_guard lock(script_.mu);
      if (script_.versionFails) return Fail("dial unix: connection refused");
      return service::VersionResponse{.Version = script_.version, .Date = ""};
    };
    f.vpnStatus = [this]() -> Result<bool> {
      std::lock_guard lock(script_.mu);
      if (script_.versionFails || script_.vpnStatusFails) return Fail("dial unix: connection refused");
      return script_.vpnRunning;
    };
    f.updateVPNStatus = [this]() -> Status {
      std::lock_guard lock(script_.mu);
      if (script_.updateFails) return Fail("unexpected status 500");
      return {};
    };
    f.profile = [this]() -> Result<service::ProfileResponse> {
      std::lock_guard lock(script_.mu);
      if (script_.versionFails) return Fail("dial unix: connection refused");
      return service::ProfileResponse{
          .ProfileImageURL = "", .ProfileName = script_.profileName, .ProfileEmail = script_.profileEmail};
    };
    f.state = [this]() -> Result<service::StateResponse> {
      std::lock_guard lock(script_.mu);
      if (script_.versionFails) return Fail("dial unix: connection refused");
      return MakeState(script_);
    };
    f.addOrg = [this]() -> Status {
      std::lock_guard lock(script_.mu);
      if (script_.addOrgFails) return Fail("unexpected status 500");
      return {};
    };
  }

  template <class F>
  void Script(F change) {
    std::lock_guard lock(script_.mu);
    change(script_);
  }

  void StartTray(bool tokenValid = false) {
    platform_ = std::make_unique<systray::Tray>(desktop_->TrayOptions("tray-shell-test"));

    Parts parts;
    parts.logger = &logger_;
    parts.gui = {.Conn = nullptr, .Client = gui_};
    auto service = std::unique_ptr<service::QuorvelService>(service_.release());
    service::QuorvelService& serviceRef = *service;
    parts.service = std::move(service);
    parts.appState = viewmodel::NewAppState(logger_, serviceRef);
    parts.deviceState = viewmodel::NewDeviceState(logger_, serviceRef);
    parts.subMenus = std::make_unique<fakes::RecordingSubMenus>(journal_);
    parts.clientTokenValid = [tokenValid] { return tokenValid; };
    app_state_ = parts.appState.get();

    Options options;
    options.refreshInterval = 50ms;
    options.signInCheckDelay = 20ms;
    options.addOrganizationPause = 30ms;
    options.connectPause = 5ms;
    options.serveGui = false;
    options.afterRefreshPass = [this] {
      journal_.Add("pass end");
      ++passes_;
    };
    options.wakeBus = std::nullopt;
    if (adjust_options_) adjust_options_(options);
    tray_ = std::make_unique<Shell>(*platform_, std::move(parts), options);
    runner_ = std::jthread([this] { tray_->Run(); });
    ASSERT_TRUE(Eventually([&] { return tray_->MenuEntries().quit != nullptr; }));
  }

  void StopTray() {
    if (!tray_) return;
    platform_->Quit();
    if (runner_.joinable()) runner_.join();
    tray_.reset();
    platform_.reset();
  }

  Entries E() { return tray_->MenuEntries(); }

  // Waits for `n` further refresh passes to end.
  void WaitPasses(int n = 2) {
    const int target = passes_ + n;
    ASSERT_TRUE(Eventually([&] { return passes_ >= target; }));
  }

  void HoldAbout() {
    std::lock_guard lock(gui_mu_);
    hold_about_ = true;
  }
  void ReleaseAbout() {
    std::lock_guard lock(gui_mu_);
    hold_about_ = false;
    gui_held_.notify_all();
  }

  systray::host::ItemClient& Client() {
    if (!desktop_->HasItem()) {
      EXPECT_TRUE(Eventually([&] { return !platform_->BusName().empty(); }));
      EXPECT_THAT(desktop_->MirrorItem(platform_->BusName()), IsOk());
    }
    return desktop_->Item();
  }

  bool Logged(std::string_view message) { return logger_.Contains(message); }
  int LoggedTimes(std::string_view message) {
    const auto messages = logger_.Messages();
    return static_cast<int>(std::count(messages.begin(), messages.end(), message));
  }

  // Clicks the entry titled `title` as a desktop host does.
  void HostClick(const std::string& title) {
    Client();
    ASSERT_THAT(desktop_->Click(title), IsOk());
  }

  // A program-sent click on `item`, taken like a user's once its lane is free.
  void ClickAndWait(const Item& item, const std::function<bool()>& done) {
    ASSERT_TRUE(item->Click());
    ASSERT_TRUE(Eventually(done)) << Dump();
  }

  bool ConnectedForm() {
    const Entries e = E();
    return e.vpnToggle->Checked() && e.vpnToggle->Title() == "Quorvel" && e.vpnStatus->Title() == "Connected" &&
           e.deviceInfo->Title() == "This device: 100.64.0.7" && !e.deviceInfo->Disabled();
  }
  bool DisconnectedForm() {
    const Entries e = E();
    return !e.vpnToggle->Checked() && e.vpnToggle->Title() == "Click here to connect" &&
           e.vpnStatus->Title() == "Not connected" && e.deviceInfo->Title() == "This device" &&
           e.deviceInfo->Disabled() && e.resources->Hidden() && e.exitNodes->Hidden();
  }
  bool SignInForm() {
    const Entries e = E();
    return !e.loginButton->Hidden() && e.profileName->Title() == "Needs auth" && e.profileName->Disabled() &&
           e.profileEmail->Hidden() && e.orgs->Hidden();
  }
  bool SignedInForm() {
    const Entries e = E();
    return e.loginButton->Hidden() && e.profileName->Title() == "Dana Developer" && !e.profileName->Disabled() &&
           !e.profileName->Hidden() && !e.profileEmail->Hidden() && !e.orgs->Hidden();
  }

  std::string Dump() {
    std::string out;
    for (const auto& line : journal_.Lines()) out += line + "\n";
    for (const auto& m : logger_.Messages()) out += "log: " + m + "\n";
    return out;
  }

  std::unique_ptr<Desktop> desktop_;
  logs::RecordingLogger logger_;
  // What crossed the tray's edges, in order: service calls, GUI calls, sub-menu calls.
  Journal journal_;
  ServiceScript script_;
  std::unique_ptr<service::fakes::FakeQuorvelService> service_ = std::make_unique<service::fakes::FakeQuorvelService>();
  std::shared_ptr<gui::fakes::FakeGUIClient> gui_ = std::make_shared<gui::fakes::FakeGUIClient>();
  Hang reads_;   // every call but UpdateVPNStatus
  Hang update_;  // UpdateVPNStatus
  std::mutex gui_mu_;
  std::condition_variable gui_held_;
  bool hold_about_ = false;
  // Changes the test's options before the tray starts.
  std::function<void(Options&)> adjust_options_;
  std::unique_ptr<systray::Tray> platform_;
  std::unique_ptr<Shell> tray_;
  viewmodel::AppState* app_state_ = nullptr;
  std::jthread runner_;
  std::atomic<int> passes_{0};
};

TEST_F(TrayInProcess, FreshStartSignedInShowsTheMenuEntryByEntry) {
  StartTray();
  WaitPasses(1);
  const std::string expected =
      "Click here to connect\n"
      "Not connected (disabled)\n"
      "Loading... (hidden) (disabled)\n"
      "Click here to renew your access... (hidden)\n"
      "----\n"
      "Dana Developer\n"
      "Login (hidden)\n"
      "dana@acme.example\n"
      " (hidden) (disabled)\n"  // the service entry, emptied once the service answered
      "Organization\n"
      "----\n"
      "This device (disabled)\n"
      "Exit nodes\n"
      "Resources\n"
      "----\n"
      "About\n"
      "Quit\n";
  // The recording sub-menus show Resources and Exit nodes once rendered; the real managers fill them.
  std::string seen;
  ASSERT_TRUE(Eventually([&] {
    auto menu = Client().GetLayout(0, -1);
    seen = menu ? menu->Dump() : menu.error().Message();
    return seen == expected;
  })) << seen;
  const auto lines = journal_.Lines();
  const std::vector<std::string> firstRenders = {"RenderResources", "RenderExitNodes", "RenderOrgs",
                                                 "MarkActiveExitNode", "RenderKeyExpiry"};
  std::vector<std::string> renders;
  for (const auto& line : lines) {
    if (std::find(firstRenders.begin(), firstRenders.end(), line) != firstRenders.end()) renders.push_back(line);
  }
  // The first fetches in order; the sign-in section renders the key expiry again once the first
  // pass sees the profile (before that pass the service counted as stopped).
  ASSERT_GE(renders.size(), 6u);
  EXPECT_EQ(std::vector<std::string>(renders.begin(), renders.begin() + 6),
            (std::vector<std::string>{"RenderResources", "RenderExitNodes", "RenderOrgs", "MarkActiveExitNode",
                                      "RenderKeyExpiry", "RenderKeyExpiry"}));
  EXPECT_EQ(journal_.Count("UpdateVPNStatus true"), 0);

  // Passes that find nothing new write nothing at info level.
  const auto infoLines = [&] {
    const auto entries = logger_.Entries();
    return std::count_if(entries.begin(), entries.end(), [](const auto& e) { return e.level == logs::Level::Info; });
  };
  const auto before = infoLines();
  WaitPasses(3);
  EXPECT_EQ(infoLines(), before) << Dump();
}

TEST_F(TrayInProcess, WithoutServiceTheVPNClickOnlyLogsAndNoLoginWindowOpens) {
  Script([](ServiceScript& s) { s.versionFails = true; });
  StartTray();
  WaitPasses(2);
  const Entries e = E();
  EXPECT_EQ(e.backgroundService->Title(), "Service is not running");
  EXPECT_FALSE(e.backgroundService->Hidden());
  ClickAndWait(e.vpnToggle, [&] { return Logged("service is not running"); });
  EXPECT_FALSE(e.vpnToggle->Checked());
  EXPECT_EQ(journal_.Count("UpdateVPNStatus true"), 0);
  // The sign-in check found no state, but opens no window while the service is down.
  EXPECT_TRUE(Logged("failed to get state"));
  EXPECT_EQ(journal_.Count("GUI Open login"), 0);
  EXPECT_TRUE(e.loginButton->Hidden());
  EXPECT_TRUE(e.profileName->Hidden());
}

TEST_F(TrayInProcess, ConnectsThenDisconnectsEvenWhenTheServiceRefusesAndTheRefreshCorrectsIt) {
  StartTray();
  WaitPasses(1);
  ClickAndWait(E().vpnToggle, [&] { return ConnectedForm() && Logged("activated vpn"); });
  EXPECT_EQ(journal_.Count("UpdateVPNStatus true"), 1);
  EXPECT_FALSE(E().resources->Hidden());
  EXPECT_FALSE(E().exitNodes->Hidden());

  // The service refuses to stop: the menu shows what was asked for anyway...
  Script([](ServiceScript& s) { s.updateFails = true; });
  // The sub-menus, shown while connected, are hidden after the refusal is logged: waited for, not
  // read at once.
  const auto hiddenAfterStop = [&] { return E().exitNodes->Hidden() && E().resources->Hidden(); };
  ClickAndWait(E().vpnToggle, [&] { return Logged("failed to update VPN status") && hiddenAfterStop(); });
  // ... and the next pass finds the VPN still up, as if brought up outside the tray: connected
  // form again, and "start" sent once more.
  ASSERT_TRUE(Eventually([&] { return ConnectedForm() && journal_.Count("UpdateVPNStatus true") == 2; })) << Dump();
}

TEST_F(TrayInProcess, ServiceStoppingWhileConnectedResetsTheMenuAtTheNextPass) {
  StartTray();
  WaitPasses(1);
  ClickAndWait(E().vpnToggle, [&] { return ConnectedForm(); });
  Script([](ServiceScript& s) { s.versionFails = true; });
  ASSERT_TRUE(Eventually([&] { return DisconnectedForm() && !E().backgroundService->Hidden(); })) << Dump();
  EXPECT_FALSE(app_state_->VPNConnected());
}

TEST_F(TrayInProcess, PendingConnectionWaitsForARealProfileNotForUnknown) {
  Script([](ServiceScript& s) {
    s.profileName = "";
    s.profileEmail = "";
    s.keyExpiresAt = service::Time{} + std::chrono::hours(24);  // long expired
  });
  StartTray();
  // The sign-in check opens the login window and leaves a connection pending.
  ASSERT_TRUE(Eventually([&] { return journal_.Count("GUI Open login") == 1; })) << Dump();
  EXPECT_TRUE(Logged("auth needed, opening login window..."));
  ASSERT_TRUE(Eventually([&] { return SignInForm(); })) << Dump();

  // "Unknown" is a change of e-mail, but nobody signed in: no connection.
  Script([](ServiceScript& s) { s.profileEmail = "Unknown"; });
  ASSERT_TRUE(Eventually([&] { return app_state_->ProfileEmail() == "Unknown"; }));
  WaitPasses(2);
  EXPECT_EQ(journal_.Count("UpdateVPNStatus true"), 0);
  EXPECT_EQ(journal_.Count("GUI Close"), 0);
  EXPECT_TRUE(app_state_->PendingVPNConnection());
  EXPECT_TRUE(SignInForm());

  // The user signs in: one connection, then the login window closes.
  Script([](ServiceScript& s) {
    s.profileName = "Dana Developer";
    s.profileEmail = "dana@acme.example";
    s.keyExpiresAt = std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now() +
                                                                            std::chrono::hours(24));
  });
  ASSERT_TRUE(Eventually([&] { return ConnectedForm() && journal_.Count("GUI Close") == 1; })) << Dump();
  WaitPasses(2);
  EXPECT_EQ(journal_.Count("UpdateVPNStatus true"), 1);
  EXPECT_FALSE(app_state_->PendingVPNConnection());
  EXPECT_TRUE(SignedInForm());
}

TEST_F(TrayInProcess, AValidStoredTokenKeepsTheSignedInFormWhateverTheKey) {
  for (const bool keyHasExpiry : {true, false}) {
    SCOPED_TRACE(keyHasExpiry ? "expired key" : "key without expiry");
    Script([&](ServiceScript& s) {
      s.keyExpiresAt =
          keyHasExpiry ? std::optional<service::Time>(service::Time{} + std::chrono::hours(24)) : std::nullopt;
    });
    StartTray(/*tokenValid=*/true);
    WaitPasses(2);
    EXPECT_TRUE(SignedInForm()) << Dump();
    StopTray();
    service_ = std::make_unique<service::fakes::FakeQuorvelService>();
    ScriptService();
  }
}

TEST_F(TrayInProcess, AddOrganizationRequestAddsRetitlesTogglesOnceAndClosesTheWindow) {
  StartTray();
  WaitPasses(1);
  const auto add = [&](std::string payload) { tray_->Requests().AddOrganization(std::move(payload)); };
  add("{not json");
  ASSERT_TRUE(Eventually([&] { return Logged("failed to unmarshal payload"); }));

  Script([](ServiceScript& s) { s.addOrgFails = true; });
  add(R"({"Token":"tok-1","OrgSubdomain":"initech"})");
  ASSERT_TRUE(Eventually([&] { return Logged("failed to add organization"); }));
  EXPECT_NE(E().orgs->Title(), "initech");

  Script([](ServiceScript& s) { s.addOrgFails = false; });
  add(R"({"Token":"tok-2","OrgSubdomain":"initech"})");
  ASSERT_TRUE(Eventually([&] { return journal_.Count("GUI Close") == 1; })) << Dump();
  EXPECT_EQ(journal_.Count("AddOrg tok-2"), 1);
  EXPECT_EQ(E().orgs->Title(), "initech");
  ASSERT_TRUE(Eventually([&] { return ConnectedForm(); })) << Dump();
  EXPECT_EQ(journal_.Count("UpdateVPNStatus true"), 1);
}

// Three ways to connect meet while the VPN is off: the GUI adds an organization (its toggle, after a
// pause, means "connect" as asked), the user clicks "Click here to connect", and the service
// reports the VPN up to the refresh. Whichever connection runs first, while it waits on the service
// the others find the lane busy or nothing left to do: one connection, and the menu ends connected.
class ConnectionsAtOnce : public TrayInProcess, public ::testing::WithParamInterface<bool> {};

TEST_P(ConnectionsAtOnce, MakeOneConnectionAndEndConnected) {
  const bool clickRunsFirst = GetParam();
  adjust_options_ = [&](Options& options) { options.addOrganizationPause = clickRunsFirst ? 300ms : 10ms; };
  StartTray();
  WaitPasses(1);
  update_.Hold();
  tray_->Requests().AddOrganization(R"({"Token":"tok","OrgSubdomain":"initech"})");
  ASSERT_TRUE(Eventually([&] { return journal_.Count("AddOrg tok") == 1; })) << Dump();
  if (!clickRunsFirst) {
    ASSERT_TRUE(Eventually([&] { return journal_.Count("UpdateVPNStatus true") == 1; })) << Dump();
  }
  HostClick("Click here to connect");
  Script([](ServiceScript& s) { s.vpnRunning = true; });
  ASSERT_TRUE(Eventually([&] { return journal_.Count("UpdateVPNStatus true") == 1; })) << Dump();
  WaitPasses(2);
  update_.Release();

  ASSERT_TRUE(Eventually([&] { return journal_.Count("GUI Close") == 1 && ConnectedForm(); })) << Dump();
  WaitPasses(2);
  EXPECT_EQ(journal_.Count("UpdateVPNStatus true"), 1) << Dump();
  EXPECT_EQ(journal_.Count("UpdateVPNStatus false"), 0) << Dump();
  EXPECT_TRUE(ConnectedForm()) << Dump();
}

INSTANTIATE_TEST_SUITE_P(TrayInProcess, ConnectionsAtOnce, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& order) {
                           return order.param ? "ClickRunsFirst" : "AddedOrganizationRunsFirst";
                         });

TEST_F(TrayInProcess, RefreshResourcesRequestRendersOnlyTheResources) {
  StartTray();
  WaitPasses(1);
  const int resources = journal_.Count("RenderResources");
  const int exitNodes = journal_.Count("RenderExitNodes");
  tray_->Requests().RefreshResources();
  ASSERT_TRUE(Eventually([&] { return journal_.Count("RenderResources") == resources + 1; })) << Dump();
  WaitPasses(1);
  EXPECT_EQ(journal_.Count("RenderExitNodes"), exitNodes);
}

TEST_F(TrayInProcess, ASecondAboutClickWhileTheFirstIsOnItsWayIsDropped) {
  StartTray();
  WaitPasses(1);  // the entries' clicks are served by now
  HoldAbout();
  systray::host::ItemClient& host = Client();
  ASSERT_TRUE(host.WaitUntil([](const systray::host::Menu& m) { return m.FindPath("About") != nullptr; }, 20s));
  const std::int32_t about = host.Mirror().FindPath("About")->id;
  ASSERT_THAT(host.Event(about, "clicked"), IsOk());
  ASSERT_TRUE(Eventually([&] { return journal_.Count("GUI Open about") == 1; }));
  ASSERT_THAT(host.Event(about, "clicked"), IsOk());
  // The tray answers a click before it dispatches it; two further calls in a row make sure the
  // second click met the busy entry before the first one is let go.
  ASSERT_THAT(host.GetLayout(0, 0), IsOk());
  ASSERT_THAT(host.GetLayout(0, 0), IsOk());
  ReleaseAbout();
  ASSERT_TRUE(Eventually([&] { return Logged("opening about window..."); }));
  WaitPasses(2);
  EXPECT_EQ(journal_.Count("GUI Open about"), 1);
}

TEST_F(TrayInProcess, QuitLogsEndsTheLoopAndAsksTheGUIToQuit) {
  StartTray();
  ASSERT_TRUE(E().quit->Click());
  runner_.join();
  EXPECT_TRUE(Logged("quitting tray app..."));
  EXPECT_EQ(journal_.Count("GUI Quit quitting the app"), 1);
  EXPECT_TRUE(Logged("response"));
}

TEST_F(TrayInProcess, APassAsksForTheStateOnceWithAnInvalidToken) {
  Script([](ServiceScript& s) { s.keyExpiresAt.reset(); });  // sign-in needed: the key is read
  StartTray(/*tokenValid=*/false);
  WaitPasses(3);
  const auto lines = journal_.Lines();
  const auto first = std::find(lines.begin(), lines.end(), "pass end");
  const auto second = std::find(first + 1, lines.end(), "pass end");
  ASSERT_NE(second, lines.end());
  EXPECT_EQ(std::count(first, second, "State"), 1) << Dump();
  EXPECT_TRUE(SignInForm()) << Dump();
}

TEST_F(TrayInProcess, QuitAboutAndLoginAnswerWhileTheServiceHangsAtStart) {
  reads_.Hold();
  StartTray();
  // The first reads hang; the menu is built and its clicks are served meanwhile.
  ASSERT_TRUE(Eventually([&] { return journal_.Count("Version") == 1; })) << Dump();
  HostClick("About");
  ASSERT_TRUE(Eventually([&] { return journal_.Count("GUI Open about") == 1; })) << Dump();
  ASSERT_TRUE(E().loginButton->Click());  // hidden until the service answers: a program click
  ASSERT_TRUE(Eventually([&] { return journal_.Count("GUI Open login") == 1; })) << Dump();
  HostClick("Quit");
  runner_.join();
  EXPECT_TRUE(Logged("quitting tray app..."));
  EXPECT_EQ(journal_.Count("GUI Quit quitting the app"), 1);
  EXPECT_EQ(journal_.Count("State"), 0) << "the first fetches are still waiting";
}

TEST_F(TrayInProcess, QuitAndAboutAnswerWhileAConnectionHangsOnTheService) {
  StartTray();
  WaitPasses(1);
  update_.Hold();
  HostClick("Click here to connect");
  ASSERT_TRUE(Eventually([&] { return journal_.Count("UpdateVPNStatus true") == 1; })) << Dump();
  HostClick("About");
  ASSERT_TRUE(Eventually([&] { return journal_.Count("GUI Open about") == 1; })) << Dump();
  HostClick("Quit");
  runner_.join();
  EXPECT_TRUE(Logged("quitting tray app..."));
  EXPECT_FALSE(Logged("activated vpn"));
}

TEST_F(TrayInProcess, ClickingTheDeviceEntryCopiesItsAddressAndChangesNothingElse) {
  StartTray();
  WaitPasses(1);
  ClickAndWait(E().vpnToggle, [&] { return ConnectedForm(); });
  clipboard::test::StandInTools tools;
  tools.SetWayland(true);
  tools.Add("wl-copy");
  // The host sees the connected form once the platform has published it.
  std::string before;
  ASSERT_TRUE(Eventually([&] {
    const auto layout = Client().GetLayout(0, -1);
    before = layout ? layout->Dump() : std::string();
    return before.starts_with("Quorvel [x]") && before.find("This device: 100.64.0.7") != std::string::npos;
  })) << before;

  HostClick("This device: 100.64.0.7");
  ASSERT_TRUE(Eventually([&] { return Logged("copied device address"); })) << Dump();
  ASSERT_TRUE(tools.Got("wl-copy"));
  EXPECT_EQ(tools.Got("wl-copy")->input, "100.64.0.7");
  const auto after = Client().GetLayout(0, -1);
  ASSERT_THAT(after, IsOk());
  EXPECT_EQ(after->Dump(), before);
  EXPECT_TRUE(ConnectedForm());
}

// The timer's ticks are an hour apart here: every pass seen comes from a wake. Passes are told apart
// by lines the test puts between them.
TEST_F(TrayInProcess, TheEndOfASleepRunsOnePassAtOnceAndWakesDuringAPassMergeIntoOne) {
  auto systemBus = systray::host::PrivateBus::Start();
  ASSERT_THAT(systemBus, IsOk());
  auto logind = wake::test::StandIn::Logind((*systemBus)->Address());
  ASSERT_THAT(logind, IsOk());
  adjust_options_ = [&](Options& options) {
    options.refreshInterval = std::chrono::hours(1);
    options.wakeBus = (*systemBus)->Address();
  };
  StartTray();
  // Said once, when the watcher listens: there is no NetworkManager on this bus.
  ASSERT_TRUE(Eventually([&] { return Logged("wake signals unavailable"); }));
  const auto passLines = [&] {
    std::vector<std::string> lines;
    for (const auto& line : journal_.Lines()) {
      if (line == "pass end" || line.starts_with("test:")) lines.push_back(line);
    }
    return lines;
  };

  const auto passesReach = [&](int count) { return Eventually([&] { return passes_ >= count; }); };
  (*logind)->PrepareForSleep(true);
  (*logind)->PrepareForSleep(false);
  ASSERT_TRUE(passesReach(1)) << Dump();
  journal_.Add("test: second wake");
  (*logind)->PrepareForSleep(false);
  ASSERT_TRUE(passesReach(2)) << Dump();
  EXPECT_EQ(passLines(), (std::vector<std::string>{"pass end", "test: second wake", "pass end"}));

  // A pass hangs on the service; two wakes meanwhile make one more pass after it.
  reads_.Hold();
  const std::size_t calls = journal_.Size();
  (*logind)->PrepareForSleep(false);
  ASSERT_TRUE(Eventually([&] { return journal_.Size() > calls; })) << "the pass asks the service";
  (*logind)->PrepareForSleep(false);
  (*logind)->PrepareForSleep(false);
  ASSERT_TRUE(Eventually([&] { return LoggedTimes("refreshing after wake") == 5; })) << Dump();
  reads_.Release();
  ASSERT_TRUE(passesReach(4)) << Dump();
  journal_.Add("test: last wake");
  (*logind)->PrepareForSleep(false);
  ASSERT_TRUE(passesReach(5)) << Dump();
  EXPECT_EQ(passLines(), (std::vector<std::string>{"pass end", "test: second wake", "pass end", "pass end", "pass end",
                                                   "test: last wake", "pass end"}));
  StopTray();  // before the system bus goes
}

}  // namespace
}  // namespace quorvel::shell
