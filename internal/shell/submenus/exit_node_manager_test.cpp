// The Exit nodes sub-menu on a private bus.

#include "internal/shell/submenus/exit_node_manager.h"

#include <gtest/gtest.h>

#include "internal/shell/submenus/bus_fixture.h"

namespace quorvel::shell::test {
namespace {

using viewmodel::fakes::ExitNode;
using viewmodel::fakes::Resource;

// Each test starts connected, with two exit nodes and one resource that is not an exit node.
// Because of this, db1 never appears in the sub-menu.
class ExitNodeMenuOnBus : public MenuOnBus {
 protected:
  void SetUp() override {
    MenuOnBus::SetUp();
    // A fatal assertion in gtest returns only from the function that failed, so the rest of setup
    // has to stop here on its own.
    if (HasFatalFailure()) return;
    exitNodes = tray_->AddMenuItem("Exit nodes");
    // The parent stays hidden until a render, made while connected and with nodes, shows it. The
    // test without nodes expects "Exit nodes (hidden)".
    exitNodes->Hide();
    parents.exitNodes = exitNodes;
    appState.SetVPNConnected(true);
    deviceState.SetServices({ExitNode("fra", ""), ExitNode("ams", "NL"), Resource("db1", "database")});
  }

  // Kept by the fixture, past the writer whose lanes run its handlers.
  ExitNodeManager* Manager() {
    ExitNodeManager::Options options;
    // Clicks reach the menu through the same Apply that Mark uses, so a click test sees the check
    // and the title move without a new render.
    options.apply = [this](const submenus::SubMenuRender& render) { Menu().Apply(SubMenu::kExitNodes, render); };
    managers.push_back(
        std::make_unique<ExitNodeManager>(logger, service, icons, appState, deviceState, std::move(options)));
    return managers.back().get();
  }

  void Render(ExitNodeManager& manager) { Menu().Apply(SubMenu::kExitNodes, manager.Render()); }
  void Mark(ExitNodeManager& manager) { Menu().Apply(SubMenu::kExitNodes, manager.Marked()); }

  icon::Icons icons;
  std::shared_ptr<systray::MenuItem> exitNodes;
  std::vector<std::unique_ptr<ExitNodeManager>> managers;
};

// Entries are keyed by node name, so the second render finds the first one's entries and adds
// none. Nodes appear by name, ams before fra, and the active one names the title.
TEST_F(ExitNodeMenuOnBus, NoneSeparatorThenNodesByNameAndRendersNeverDuplicate) {
  appState.SetVPNExitNode("fra");
  auto manager = Manager();
  Render(*manager);
  Render(*manager);
  Mark(*manager);
  const std::string want =
      "Exit nodes (fra)\n"
      "  None\n"
      "  ----\n"
      "  ams (NL)\n"
      "  fra () [x]\n";
  EXPECT_EQ(HostMenuShowing("Exit nodes (fra)/fra ()"), want);
}

// The service refuses, yet the state and the check move at once, because the handler stores the
// selection first and ignores the result. None passes an empty name, so the call reads
// "SetExitNode " and the title loses its suffix.
TEST_F(ExitNodeMenuOnBus, ClickingNoneClearsTheExitNodeBeforeTheServiceAnswers) {
  appState.SetVPNExitNode("ams");
  service.setExitNode = [] { return Status(Fail("service refused")); };
  auto manager = Manager();
  Render(*manager);
  Mark(*manager);
  ASSERT_TRUE(ClickPath("Exit nodes (ams)/None"));
  EXPECT_EQ(HostMenuShowing("Exit nodes/None"),
            "Exit nodes\n"
            "  None [x]\n"
            "  ----\n"
            "  ams (NL)\n"
            "  fra ()\n");
  EXPECT_EQ(appState.VPNExitNode(), "");
  EXPECT_EQ(service.Calls(), (std::vector<std::string>{"SetExitNode "}));

  // The title now has no suffix, so the path to fra starts at "Exit nodes".
  ASSERT_TRUE(ClickPath("Exit nodes/fra ()"));
  EXPECT_EQ(HostMenuShowing("Exit nodes (fra)/fra ()"),
            "Exit nodes (fra)\n"
            "  None\n"
            "  ----\n"
            "  ams (NL)\n"
            "  fra () [x]\n");
  EXPECT_EQ(appState.VPNExitNode(), "fra");
}

// ExitNodeKey("lon") matches no entry's key, so nothing is checked. The title still takes "(lon)"
// because the VPN is connected.
TEST_F(ExitNodeMenuOnBus, MarkingWhileDisconnectedOrForAnUnknownNode) {
  auto manager = Manager();
  Render(*manager);
  // An active node that is not among the entries: nothing is checked, "None" neither.
  appState.SetVPNExitNode("lon");
  Mark(*manager);
  EXPECT_EQ(HostMenuShowing("Exit nodes (lon)/ams (NL)"),
            "Exit nodes (lon)\n"
            "  None\n"
            "  ----\n"
            "  ams (NL)\n"
            "  fra ()\n");

  // Disconnected: check marks follow, the title doesn't; a render hides everything.
  appState.SetVPNConnected(false);
  // Marked now checks None, the key of "", but sets no title while disconnected, so "(lon)" stays.
  // The render that follows hides every row.
  appState.SetVPNExitNode("");
  Mark(*manager);
  Render(*manager);
  // The predicate picks the state to compare: None checked but hidden.
  EXPECT_EQ(HostMenuWhen([](const systray::host::Menu& m) {
              const auto* none = m.FindPath("Exit nodes (lon)/None");
              return none != nullptr && none->Checked() && !none->Visible();
            }),
            "Exit nodes (lon) (hidden)\n"
            "  None [x] (hidden)\n"
            "  ---- (hidden)\n"
            "  ams (NL) (hidden)\n"
            "  fra () (hidden)\n");

  // Connected again: "None" shows again with the rebuilt nodes.
  appState.SetVPNConnected(true);
  // The rebuilt rows carry the check for the active "", so None shows checked. Render sets no
  // title, so the title keeps "(lon)".
  Render(*manager);
  EXPECT_EQ(HostMenuWhen([](const systray::host::Menu& m) {
              const auto* ams = m.FindPath("Exit nodes (lon)/ams (NL)");
              return ams != nullptr && ams->Visible() && m.FindPath("Exit nodes (lon)")->Visible();
            }),
            "Exit nodes (lon)\n"
            "  None [x]\n"
            "  ----\n"
            "  ams (NL)\n"
            "  fra ()\n");
}

// With no exit nodes, Render hides the sub-menu and Marked returns an empty render. Because of
// that the title never takes "(ams)".
TEST_F(ExitNodeMenuOnBus, NoExitNodesHidesTheMenuAndMarksNothing) {
  deviceState.SetServices({Resource("db1", "database")});
  appState.SetVPNExitNode("ams");
  auto manager = Manager();
  Render(*manager);
  Mark(*manager);
  // The marker is added after both applies, and the test waits on its path.
  tray_->AddMenuItem("marker");
  EXPECT_EQ(HostMenuShowing("marker"), "Exit nodes (hidden)\nmarker\n");
}

// Forty-five nodes do not fit at the list's own level. Chunk makes max(2, ceil(45/40)) = 2 groups
// of 45/2 = 22 entries, and the first gets the remainder: node10–node32 holds 23 and node33–node54
// holds 22.
TEST_F(ExitNodeMenuOnBus, ManyNodesAreGroupedAndANodeInAGroupIsChosenAsInTheFlatList) {
  std::vector<service::Service> nodes;
  for (int i = 0; i < 45; ++i) nodes.push_back(ExitNode("node" + std::to_string(10 + i), "DE"));
  deviceState.SetServices(nodes);
  appState.SetVPNExitNode("");
  auto manager = Manager();
  Render(*manager);
  Mark(*manager);
  const std::string group = "Exit nodes/node33 \u2013 node54";
  HostMenuShowing(group + "/node54 (DE)");
  // The group's id is kept so the re-render below can show that the same entry was reused.
  const auto groupId = Host().Mirror().FindPath(group)->id;

  // An entry inside a group serves its node's name just as the flat list does, so the state, the
  // service call and the title all take node40.
  ASSERT_TRUE(ClickPath(group + "/node40 (DE)"));
  HostMenuShowing("Exit nodes (node40)/None");
  EXPECT_EQ(appState.VPNExitNode(), "node40");
  EXPECT_EQ(service.Calls(), (std::vector<std::string>{"SetExitNode node40"}));
  const auto menu = Host().Mirror();
  EXPECT_TRUE(menu.FindPath("Exit nodes (node40)/node33 \u2013 node54/node40 (DE)")->Checked());
  EXPECT_FALSE(menu.FindPath("Exit nodes (node40)/None")->Checked());

  // The same nodes again: the groups keep their entries.
  Render(*manager);
  // The marker added last is the path waited on, so that the mirror read afterwards shows the
  // re-render.
  tray_->AddMenuItem("marker");
  HostMenuShowing("marker");
  // The same id means the group entry was kept, not rebuilt, and its child keeps its check.
  EXPECT_EQ(Host().Mirror().FindPath("Exit nodes (node40)/node33 \u2013 node54")->id, groupId);
  EXPECT_TRUE(Host().Mirror().FindPath("Exit nodes (node40)/node33 \u2013 node54/node40 (DE)")->Checked());
}

}  // namespace
}  // namespace quorvel::shell::test
