// The program's tray (real managers, view state and service client) against the simulated
// background service, on a private bus with a desktop host; the GUI process is a recording fake.
// The refresh pass is put an hour away, so what the menu shows here comes from the start alone.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "internal/gui/testing/fake_gui_client.h"
#include "internal/logs/recording_logger.h"
#include "internal/shell/new_shell.h"
#include "internal/versions/versions.h"
#include "lib/clipboard/testing/stand_in_tools.h"
#include "lib/notifications/testing/recording_server.h"
#include "lib/systray/host/testing/desktop.h"
#include "lib/testsupport/scoped_env.h"
#include "lib/testsupport/status_matchers.h"
#include "lib/testsupport/temp_dir.h"
#include "tools/sim-service/sim_process.h"

namespace quorvel::shell {
namespace {

using namespace std::chrono_literals;
namespace host = systray::host;
using ::quorvel::test::IsOk;
using ::quorvel::test::ScopedEnv;
using ::quorvel::test::TempDir;
using systray_testing::Desktop;
using systray_testing::Eventually;

constexpr auto kPatience = 30s;

class TrayOnSimService : public ::testing::Test {
 protected:
  void SetUp() override {
    auto desktop = Desktop::Start();
    ASSERT_THAT(desktop, IsOk());
    desktop_ = std::move(*desktop);
  }

  void TearDown() override {
    if (platform_) platform_->Quit();
    if (runner_.joinable()) runner_.join();
    tray_.reset();
    platform_.reset();
    sim_.reset();
    desktop_.reset();
  }

  // The sample scenario with `version` as the service's version.
  std::string ScenarioWithVersion(const std::string& version) {
    std::ifstream in(SAMPLE_SCENARIO);
    std::stringstream text;
    text << in.rdbuf();
    std::string scenario = text.str();
    const std::string sample = R"("version": "1.8.3")";
    scenario.replace(scenario.find(sample), sample.size(), R"("version": ")" + version + "\"");
    const std::string path = home_ / "scenario.json";
    std::ofstream(path) << scenario;
    return path;
  }

  void Start(const std::vector<std::string>& simArgs) {
    auto sim = simservice::SimProcess::Start(SIM_SERVICE_BINARY, simArgs);
    ASSERT_THAT(sim, IsOk());
    sim_ = std::move(*sim);
    // For the whole run: the token, the preferences and the desktop's bus are read later too.
    env_.Set("HOME", home_.Path().string());
    env_.Set(kServiceSocketVariable, sim_->SocketPath());
    for (const auto& [name, value] : desktop_->Environment()) env_.Set(name, value);
    env_.Set("XDG_CONFIG_HOME", home_ / "config");

    platform_ = std::make_unique<systray::Tray>(desktop_->TrayOptions("tray-sim-test"));
    Options options;
    options.refreshInterval = 1h;
    options.serveGui = false;
    options.wakeBus = std::nullopt;
    tray_ = New(logger_, versions_, {.Conn = nullptr, .Client = gui_}, *platform_, options);
    run_started_ = std::chrono::steady_clock::now();
    runner_ = std::jthread([this] { tray_->Run(); });
    ASSERT_TRUE(Eventually([&] { return !platform_->BusName().empty(); }, kPatience));
    ASSERT_THAT(desktop_->MirrorItem(platform_->BusName()), IsOk());
  }

  // The host's menu once `ready` holds for it.
  host::Menu MenuWhen(const std::function<bool(const host::Menu&)>& ready) {
    EXPECT_TRUE(desktop_->WaitMenu(ready)) << desktop_->Dump();
    return desktop_->Menu();
  }

  TempDir home_;
  // For the whole run: restored only after the tray has gone.
  ScopedEnv env_;
  std::unique_ptr<Desktop> desktop_;
  std::unique_ptr<simservice::SimProcess> sim_;
  logs::RecordingLogger logger_;
  const versions::Versions versions_ = versions::New("Quorvel", "1.0.0", "2026-12-17", "1.0.0", "Quorvel", "");
  std::shared_ptr<gui::fakes::FakeGUIClient> gui_ = std::make_shared<gui::fakes::FakeGUIClient>();
  std::unique_ptr<systray::Tray> platform_;
  std::unique_ptr<Shell> tray_;
  std::chrono::steady_clock::time_point run_started_;
  std::jthread runner_;
};

TEST_F(TrayOnSimService, TheFullMenuIsThereWithoutWaitingForARefreshPass) {
  Start({});
  const host::Menu menu = MenuWhen([](const host::Menu& m) {
    const host::Entry* email = m.FindPath("dana@acme.example");
    return m.FindPath("Dana Developer") != nullptr && m.FindPath("acme") != nullptr && email != nullptr &&
           email->Visible() && !email->children.empty();
  });
  const host::Entry* email = menu.FindPath("dana@acme.example");
  ASSERT_NE(email, nullptr);
  const host::Entry* expiry = menu.Find(email->children.front());
  ASSERT_NE(expiry, nullptr);
  EXPECT_NE(expiry->Label().find("Your access expires in"), std::string::npos) << menu.Dump();
  EXPECT_TRUE(menu.FindPath("acme")->Visible());
  EXPECT_FALSE(menu.FindPath("Login")->Visible());
  // A figure for the record, not a check: how long the host waited for the full menu.
  RecordProperty("full_menu_ms", std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                    std::chrono::steady_clock::now() - run_started_)
                                                    .count()));
}

// The first check finds the service answering without a version: it is not running, shown at
// once, and a click on the VPN entry only logs.
TEST_F(TrayOnSimService, ServiceWithoutAVersionIsNotRunningFromTheFirstCheck) {
  struct Case {
    std::string name;
    std::vector<std::string> simArgs;
  };
  const std::vector<Case> cases = {
      {"empty version", {"--scenario", ScenarioWithVersion("")}},
      {"404 from /version", {"--fail", "/version=404"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Start(c.simArgs);
    const host::Menu menu = MenuWhen([](const host::Menu& m) {
      const host::Entry* entry = m.FindPath("Service is not running");
      return entry != nullptr && entry->Visible();
    });
    ASSERT_NE(menu.FindPath("Click here to connect"), nullptr);
    ASSERT_TRUE(desktop_->Item().Event(menu.FindPath("Click here to connect")->id, "clicked"));
    EXPECT_TRUE(Eventually([&] { return logger_.Contains("service is not running"); }, kPatience));
    EXPECT_FALSE(tray_->MenuEntries().vpnToggle->Checked());
    TearDown();
    SetUp();
  }
}

// The connected menu (the device's address, Resources, Exit nodes, the organization's mark) reaches
// the host as one layout update, not one per sub-menu or per step.
TEST_F(TrayOnSimService, ConnectingChangesTheLayoutOnce) {
  Start({});
  // The whole menu of the start first, its account entries included.
  MenuWhen([](const host::Menu& m) {
    const host::Entry* email = m.FindPath("dana@acme.example");
    return m.FindPath("acme") != nullptr && email != nullptr && email->Visible() && !email->children.empty();
  });
  const std::size_t before = desktop_->Item().Signals().size();
  ASSERT_TRUE(desktop_->ClickUntil("Click here to connect", [&] {
    const Item toggle = tray_->MenuEntries().vpnToggle;
    return toggle != nullptr && toggle->Checked();
  }));
  MenuWhen([](const host::Menu& m) {
    const host::Entry* resources = m.FindPath("Resources");
    const host::Entry* exitNodes = m.FindPath("Exit nodes");
    return m.FindPath("This device: 100.64.0.7") != nullptr && resources != nullptr && resources->Visible() &&
           !resources->children.empty() && exitNodes != nullptr && exitNodes->Visible();
  });
  // One publication names each sub-menu that changed, all at one revision.
  const auto signals = desktop_->Item().Signals();
  std::set<std::uint32_t> revisions;
  for (std::size_t i = before; i < signals.size(); ++i) {
    if (signals[i].name == "LayoutUpdated") revisions.insert(signals[i].revision);
  }
  EXPECT_EQ(revisions.size(), 1u) << testing::PrintToString(revisions) << desktop_->Dump();
}

// Through the program's own notification client to the desktop's notification server: first with no
// clipboard tool installed, then with one.
TEST_F(TrayOnSimService, TheDeviceEntryCopiesItsAddressOrSaysWhatToInstall) {
  auto server = notifications::test::RecordingServer::Start(desktop_->Address());
  ASSERT_THAT(server, IsOk());
  clipboard::test::StandInTools tools;
  tools.SetWayland(true);
  Start({});
  // A click before the tray serves its entries is dropped, as a user's would be.
  ASSERT_TRUE(desktop_->ClickUntil("Click here to connect", [&] {
    const Item toggle = tray_->MenuEntries().vpnToggle;
    return toggle != nullptr && toggle->Checked();
  }));
  MenuWhen([](const host::Menu& m) { return m.FindPath("This device: 100.64.0.7") != nullptr; });
  const auto told = [&](const std::string& summary, const std::string& body) {
    return Eventually(
        [&] {
          for (const auto& n : (*server)->Notifications()) {
            if (n.summary == summary && n.body == body) return true;
          }
          return false;
        },
        kPatience);
  };

  ASSERT_THAT(desktop_->Click("This device: 100.64.0.7"), IsOk());
  EXPECT_TRUE(told("Could not copy 100.64.0.7", "Install wl-clipboard to copy from the menu."));

  tools.Add("wl-copy");
  ASSERT_THAT(desktop_->Click("This device: 100.64.0.7"), IsOk());
  EXPECT_TRUE(told("Copied 100.64.0.7", ""));
  ASSERT_TRUE(tools.Got("wl-copy"));
  EXPECT_EQ(tools.Got("wl-copy")->input, "100.64.0.7");
}

}  // namespace
}  // namespace quorvel::shell
