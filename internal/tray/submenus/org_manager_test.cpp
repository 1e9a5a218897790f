// The Organization sub-menu on a private bus: its entries, and what switching, logging out and
// adding an organization do with the GUI, the service and the VPN toggle.

#include "internal/tray/submenus/org_manager.h"

#include <gtest/gtest.h>

#include <set>

#include "internal/tray/submenus/bus_fixture.h"

namespace quorvel::tray::test {
namespace {

class OrgMenuOnBus : public MenuOnBus {
 protected:
  void SetUp() override {
    MenuOnBus::SetUp();
    if (HasFatalFailure()) return;
    // The VPN toggle as the tray's click loop serves it: a click flips it.
    toggle = tray_->AddMenuItemCheckbox("Click here to connect", "", false);
    orgs = tray_->AddMenuItem("Organization");
    toggleClicks = toggleLane.Attach(*toggle, [this] {
      if (toggle->Checked()) {
        journal.Add("toggle: stop");
        toggle->Uncheck();
      } else {
        journal.Add("toggle: start");
        toggle->Check();
      }
    });
  }

  void TearDown() override {
    toggleLane.Close();
    MenuOnBus::TearDown();
  }

  std::unique_ptr<OrgManager> Manager() {
    OrgManager::Options options;
    options.holdUpdates = Hold();
    options.switchPause = 300ms;
    options.logOutPause = 300ms;
    return std::make_unique<OrgManager>(logger, service, gui, appState, deviceState, std::move(options));
  }

  // Switches from A to B and returns what happened, in order, once the toggle was started.
  std::vector<std::string> SwitchFromAToB() {
    appState.SetOrgsList({"A", "B"});
    appState.SetCurrentOrg("A");
    auto manager = Manager();
    manager->RenderMenuItems(toggle, orgs);
    if (!ClickPath("A/B/Switch to this org")) return {"no click"};
    EXPECT_TRUE(Eventually([&] {
      const auto lines = journal.Lines();
      return !lines.empty() && lines.back() == "toggle: start";
    }));
    EXPECT_EQ(appState.CurrentOrg(), "B");
    // The title follows at once and the entry is checked; A keeps its mark until the next render.
    HostMenuWhen([](const systray::host::Menu& m) {
      const auto* b = m.FindPath("B/B");
      const auto* a = m.FindPath("B/A");
      return b != nullptr && b->Checked() && a != nullptr && a->Checked();
    });
    return journal.Lines();
  }

  std::shared_ptr<systray::MenuItem> toggle;
  std::shared_ptr<systray::MenuItem> orgs;
  systray::Lane toggleLane;
  systray::ClickSubscription toggleClicks;
};

TEST_F(OrgMenuOnBus, CurrentOrganizationAmongOthersAndRendersNeverDuplicate) {
  appState.SetOrgsList({"A", "B"});
  appState.SetCurrentOrg("A");
  auto manager = Manager();
  manager->RenderMenuItems(toggle, orgs);
  manager->RenderMenuItems(toggle, orgs);
  const std::string want =
      "Click here to connect\n"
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
  manager->RenderMenuItems(toggle, orgs);
  EXPECT_EQ(HostMenuWhen([](const systray::host::Menu& m) {
              return m.FindPath("Organization") != nullptr && m.FindPath("Organization/A") == nullptr;
            }),
            "Click here to connect\n"
            "Organization\n"
            "  Add Organization\n"
            "  ----\n"
            "  B\n"
            "    Switch to this org\n"
            "    Log out\n");
}

TEST_F(OrgMenuOnBus, AddOrganizationAsksForMigrationOnlyWhileNothingIsKnown) {
  auto manager = Manager();
  manager->RenderMenuItems(toggle, orgs);
  ASSERT_TRUE(ClickPath("Organization/Add Organization"));
  ASSERT_TRUE(Eventually([&] { return gui.Calls().size() == 1; }));

  appState.SetOrgsList({"acme"});
  gui.FailOpen(Error("rpc error: code = Unavailable desc = gone"));
  ASSERT_TRUE(ClickPath("Organization/Add Organization"));
  ASSERT_TRUE(Eventually([&] { return logger.Contains("failed to open add organization dialog"); }));
  EXPECT_EQ(gui.Calls(), (std::vector<std::string>{"Open migrate_state", "Open add_org"}));
  EXPECT_TRUE(logger.Contains("Opening migration dialog"));
  EXPECT_TRUE(logger.Contains("Opening add organization dialog"));
}

// Switches from A to B with the toggle checked or not; returns what happened, in order.
// The toggle's handler runs on its own lane once it took a click, so its lines are ordered only
// against what the handler sends after that click.
TEST_F(OrgMenuOnBus, SwitchingWhileConnectedStopsTheVPNAndStartsItAfterThePause) {
  toggle->Check();
  const auto lines = SwitchFromAToB();
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], "Open loading_indicator Switching to B...");
  EXPECT_EQ((std::set<std::string>{lines[1], lines[2]}), (std::set<std::string>{"toggle: stop", "SwitchOrg B"}));
  EXPECT_EQ(lines[3], "toggle: start");
}

TEST_F(OrgMenuOnBus, SwitchingWhileDisconnectedOnlyStartsTheVPNAfterThePause) {
  EXPECT_EQ(SwitchFromAToB(),
            (std::vector<std::string>{"Open loading_indicator Switching to B...", "SwitchOrg B", "toggle: start"}));
}

TEST_F(OrgMenuOnBus, LoggingOutOfAnotherOrganizationLeavesTheVPNAlone) {
  appState.SetOrgsList({"A", "B"});
  appState.SetCurrentOrg("A");
  toggle->Check();
  auto manager = Manager();
  manager->RenderMenuItems(toggle, orgs);
  ASSERT_TRUE(ClickPath("A/B/Log out"));
  ASSERT_TRUE(Eventually([&] { return journal.Size() == 3; }));
  EXPECT_EQ(journal.Lines(),
            (std::vector<std::string>{"Open loading_indicator Logging out from B...", "LogOutOrg B", "Close"}));
  EXPECT_TRUE(toggle->Checked());

  // The current one's log-out stops the VPN first.
  ASSERT_TRUE(ClickPath("A/A/Log out"));
  ASSERT_TRUE(Eventually([&] { return journal.Size() == 7; }));
  const auto lines = journal.Lines();
  EXPECT_EQ(lines[3], "Open loading_indicator Logging out from A...");
  EXPECT_EQ((std::set<std::string>{lines[4], lines[5]}), (std::set<std::string>{"toggle: stop", "LogOutOrg A"}));
  EXPECT_EQ(lines[6], "Close");
}

}  // namespace
}  // namespace quorvel::tray::test
