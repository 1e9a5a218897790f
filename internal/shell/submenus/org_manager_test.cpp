// The Organization sub-menu on a private bus: its entries, and what switching, logging out and
// adding an organization do with the GUI, the service and the VPN.

#include "internal/shell/submenus/org_manager.h"

#include <gtest/gtest.h>

#include <set>

#include "internal/shell/submenus/bus_fixture.h"
#include "internal/shell/submenus/testing/recording_vpn_commands.h"

namespace quorvel::shell::test {
namespace {

class OrgMenuOnBus : public MenuOnBus {
 protected:
  void SetUp() override {
    MenuOnBus::SetUp();
    if (HasFatalFailure()) return;
    orgs = tray_->AddMenuItem("Organization");
    parents.orgs = orgs;
  }

  OrgManager::Options Options(std::chrono::milliseconds pauses) {
    return {.apply = [this](const submenus::SubMenuRender& render) { Menu().Apply(SubMenu::kOrgs, render); },
            .switchPause = pauses,
            .logOutPause = pauses};
  }

  // Kept by the fixture, past the writer whose lanes run its handlers.
  OrgManager* Manager() {
    managers.push_back(std::make_unique<OrgManager>(logger, service, gui, appState, deviceState, vpn, Options(300ms)));
    return managers.back().get();
  }

  void Render(OrgManager& manager) { Menu().Apply(SubMenu::kOrgs, manager.Render()); }

  // Switches from A to B and returns what happened, in order, once the toggle was started.
  std::vector<std::string> SwitchFromAToB() {
    appState.SetOrgsList({"A", "B"});
    appState.SetCurrentOrg("A");
    auto manager = Manager();
    Render(*manager);
    if (!ClickPath("A/B/Switch to this org")) return {"no click"};
    EXPECT_TRUE(Eventually([&] {
      const auto lines = journal.Lines();
      return !lines.empty() && lines.back() == "connect";
    }));
    EXPECT_EQ(appState.CurrentOrg(), "B");
    // The title follows at once, B is checked and A unchecked: never two checked organizations.
    HostMenuWhen([](const systray::host::Menu& m) {
      const auto* b = m.FindPath("B/B");
      const auto* a = m.FindPath("B/A");
      return b != nullptr && b->Checked() && a != nullptr && !a->Checked();
    });
    return journal.Lines();
  }

  std::shared_ptr<systray::MenuItem> orgs;
  submenus::testing::RecordingVpnCommands vpn{[this](std::string_view line) { journal.Add(std::string(line)); }};
  std::vector<std::unique_ptr<OrgManager>> managers;
};

TEST_F(OrgMenuOnBus, CurrentOrganizationAmongOthersAndRendersNeverDuplicate) {
  appState.SetOrgsList({"A", "B"});
  appState.SetCurrentOrg("A");
  auto manager = Manager();
  Render(*manager);
  Render(*manager);
  const std::string want =
      "A\n"
      "  Add Organization\n"
      "  ----\n"
      "  A [x]\n"
      "    Switch to this org (hidden)\n"
      "    Log out\n"
      "  B\n"
      "    Switch to this org\n"
      "    Log out\n";
  EXPECT_EQ(HostMenuShowing("A/B/Log out"), want);

  // No current organization: the title falls back; the organizations are rebuilt, not added.
  appState.SetCurrentOrg("");
  appState.SetOrgsList({"B"});
  Render(*manager);
  EXPECT_EQ(HostMenuWhen([](const systray::host::Menu& m) {
              return m.FindPath("Organization") != nullptr && m.FindPath("Organization/A") == nullptr;
            }),
            "Organization\n"
            "  Add Organization\n"
            "  ----\n"
            "  B\n"
            "    Switch to this org\n"
            "    Log out\n");
}

TEST_F(OrgMenuOnBus, AddOrganizationAsksForMigrationOnlyWhileNothingIsKnown) {
  auto manager = Manager();
  Render(*manager);
  ASSERT_TRUE(ClickPath("Organization/Add Organization"));
  ASSERT_TRUE(Eventually([&] { return gui.Calls().size() == 1; }));

  appState.SetOrgsList({"acme"});
  gui.FailOpen(Error("rpc error: code = Unavailable desc = gone"));
  ASSERT_TRUE(ClickPathUntil("Organization/Add Organization", [&] { return gui.Calls().size() == 2; }));
  ASSERT_TRUE(Eventually([&] { return logger.Contains("failed to open add organization dialog"); }));
  EXPECT_EQ(gui.Calls(), (std::vector<std::string>{"Open migrate_state", "Open add_org"}));
  EXPECT_TRUE(logger.Contains("Opening migration dialog"));
  EXPECT_TRUE(logger.Contains("Opening add organization dialog"));
}

TEST_F(OrgMenuOnBus, SwitchingWhileConnectedStopsTheVPNAndStartsItAfterThePause) {
  vpn.SetConnected(true);
  EXPECT_EQ(SwitchFromAToB(),
            (std::vector<std::string>{"Open loading_indicator Switching to B...", "stop", "SwitchOrg B", "connect"}));
}

TEST_F(OrgMenuOnBus, SwitchingWhileDisconnectedOnlyStartsTheVPNAfterThePause) {
  // The service's refusal is logged; the switch goes on.
  service.switchOrg = [] { return Status(Fail("unexpected status 500")); };
  EXPECT_EQ(SwitchFromAToB(),
            (std::vector<std::string>{"Open loading_indicator Switching to B...", "SwitchOrg B", "connect"}));
  EXPECT_TRUE(logger.Contains("failed to switch organization"));
}

// A service that takes a second to stop the VPN: the switch and the log-out reach the service only
// after the stop is done.
TEST_F(OrgMenuOnBus, SwitchingAndLoggingOutWhileConnectedWaitForTheStop) {
  service.updateVPNStatus = [this] {
    std::this_thread::sleep_for(1s);
    journal.Add("VPN updated");
    return Status{};
  };
  submenus::testing::RecordingVpnCommands slow(
      [](std::string_view) {}, [this](bool start) { (void)service.UpdateVPNStatus({.Running = start}); });
  slow.SetConnected(true);
  OrgManager manager(logger, service, gui, appState, deviceState, slow, Options(100ms));
  appState.SetOrgsList({"A", "B"});
  appState.SetCurrentOrg("A");
  Render(manager);

  ASSERT_TRUE(ClickPath("A/B/Switch to this org"));
  ASSERT_TRUE(Eventually([&] { return journal.Size() == 6; })) << journal.Size();
  EXPECT_EQ(journal.Lines(),
            (std::vector<std::string>{"Open loading_indicator Switching to B...", "UpdateVPNStatus false",
                                      "VPN updated", "SwitchOrg B", "UpdateVPNStatus true", "VPN updated"}));

  ASSERT_TRUE(ClickPath("B/B/Log out"));  // B is current now and the VPN up again
  ASSERT_TRUE(Eventually([&] { return journal.Size() == 11; })) << journal.Size();
  const auto lines = journal.Lines();
  EXPECT_EQ(std::vector<std::string>(lines.begin() + 6, lines.end()),
            (std::vector<std::string>{"Open loading_indicator Logging out from B...", "UpdateVPNStatus false",
                                      "VPN updated", "LogOutOrg B", "Close"}));
  EXPECT_FALSE(logger.Contains("failed to wait for the VPN to stop"));
  // The handlers on the writer's lanes end before the manager and the slow commands go.
  StopTray();
}

TEST_F(OrgMenuOnBus, LoggingOutOfAnotherOrganizationLeavesTheVPNAlone) {
  appState.SetOrgsList({"A", "B"});
  appState.SetCurrentOrg("A");
  vpn.SetConnected(true);
  auto manager = Manager();
  Render(*manager);
  ASSERT_TRUE(ClickPath("A/B/Log out"));
  ASSERT_TRUE(Eventually([&] { return journal.Size() == 3; }));
  EXPECT_EQ(journal.Lines(),
            (std::vector<std::string>{"Open loading_indicator Logging out from B...", "LogOutOrg B", "Close"}));
  EXPECT_TRUE(vpn.Connected());

  // The current one's log-out stops the VPN first.
  ASSERT_TRUE(ClickPath("A/A/Log out"));
  ASSERT_TRUE(Eventually([&] { return journal.Size() == 7; }));
  const auto lines = journal.Lines();
  EXPECT_EQ(std::vector<std::string>(lines.begin() + 3, lines.end()),
            (std::vector<std::string>{"Open loading_indicator Logging out from A...", "stop", "LogOutOrg A", "Close"}));
}

// A host that keeps the layouts it fetched (by id) must find every sub-menu as it is: a render
// keeps the entries of organizations that stay, and changes what differs in place.
TEST_F(OrgMenuOnBus, RendersKeepTheEntriesOfOrganizationsThatStay) {
  appState.SetOrgsList({"acme", "globex"});
  appState.SetCurrentOrg("acme");
  auto manager = Manager();
  Render(*manager);
  HostMenuShowing("acme/globex/Log out");
  const auto menu = Host().Mirror();
  const auto globex = menu.FindPath("acme/globex")->id;
  const auto globexSwitch = menu.FindPath("acme/globex/Switch to this org")->id;

  const std::size_t before = Host().Signals().size();
  Render(*manager);  // as after a connect: nothing changed
  tray_->AddMenuItem("marker");
  HostMenuShowing("marker");
  const auto signals = Host().Signals();
  for (std::size_t i = before; i < signals.size(); ++i) {
    EXPECT_EQ(signals[i].name, "LayoutUpdated");
    EXPECT_EQ(signals[i].parent, 0) << "a render that changed nothing reached the host";
  }

  appState.SetCurrentOrg("globex");
  appState.SetOrgsList({"acme", "globex", "initech"});
  Render(*manager);
  EXPECT_EQ(HostMenuShowing("globex/initech/Log out"),
            "globex\n"
            "  Add Organization\n"
            "  ----\n"
            "  acme\n"
            "    Switch to this org\n"
            "    Log out\n"
            "  globex [x]\n"
            "    Switch to this org (hidden)\n"
            "    Log out\n"
            "  initech\n"
            "    Switch to this org\n"
            "    Log out\n"
            "marker\n");
  const auto after = Host().Mirror();
  EXPECT_EQ(after.FindPath("globex/globex")->id, globex);
  const auto* switchTo = after.FindPath("globex/globex/Switch to this org");
  ASSERT_NE(switchTo, nullptr);
  EXPECT_EQ(switchTo->id, globexSwitch);
}

}  // namespace
}  // namespace quorvel::shell::test
