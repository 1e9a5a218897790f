// The Resources sub-menu on a private bus, as a host sees it and clicks it.

#include "internal/tray/submenus/resource_manager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <set>

#include "internal/eventbus/testing/fake_event_bus.h"
#include "internal/icon/icons.h"
#include "internal/tray/submenus/bus_fixture.h"

namespace quorvel::tray::test {
namespace {

using viewmodel::fakes::Resource;

// Notes every call in the journal ("Open db1" when it starts, "Open db1 done" when it returns)
// and, when given a gate, waits at it inside the call.
class FakeLauncher final : public launcher::Launcher {
 public:
  // Each launcher adds one to alive_ while it exists, so a test can see whether a replaced entry's
  // launcher was kept until its call returned.
  FakeLauncher(Journal& journal, Gate* gate, std::atomic<int>& alive) : journal_(journal), gate_(gate), alive_(alive) {
    ++alive_;
  }
  ~FakeLauncher() override { --alive_; }
  void Open(api::Service resource) override { Run("Open " + resource.Name); }
  void OpenWith(api::Service resource) override { Run("OpenWith " + resource.Name); }

 private:
  // The " done" line is written only after the gate opens. Two new journal lines therefore mean
  // one call has started and finished.
  void Run(const std::string& call) {
    journal_.Add(call);
    if (gate_ != nullptr) gate_->Wait();
    journal_.Add(call + " done");
  }
  Journal& journal_;
  Gate* gate_;
  std::atomic<int>& alive_;
};

// A failed load records a non-fatal failure and returns empty Icons, so the remaining checks still
// run.
icon::Icons TestIcons() {
  icon::Icons icons;
  auto loaded = icon::LoadIcons();
  EXPECT_TRUE(loaded) << loaded.error().Message();
  if (loaded) icons = *loaded;
  return icons;
}

class ResourceMenuOnBus : public MenuOnBus {
 protected:
  // Starts with Resources hidden and the VPN marked connected, so a render shows the menu unless a
  // test clears the connection or the resources.
  void SetUp() override {
    MenuOnBus::SetUp();
    if (HasFatalFailure()) return;
    resources = tray_->AddMenuItem("Resources");
    resources->Hide();
    appState.SetVPNConnected(true);
  }

  // The recentlyUsed callback checks that the manager asks for five names. The find callback gives
  // a preference only for ssh, vnc and database, with a stored SSH client for "ssh-saved" alone.
  // As a result, only ssh-saved opens directly on a click and gets Open / Open With children;
  // every other resource opens with a client choice.
  std::unique_ptr<ResourceManager> Manager(Gate* gate = nullptr) {
    ResourceManager::Options options;
    options.holdUpdates = Hold();
    options.preferences.reload = [this] { ++reloads; };
    options.preferences.recentlyUsed = [this](int n) {
      EXPECT_EQ(n, 5);
      std::lock_guard lock(recentMu);
      return recent;
    };
    options.preferences.find = [](std::string_view name,
                                  std::string_view type) -> std::optional<socketpreference::Preference> {
      if (type != "ssh" && type != "vnc" && type != "database") return std::nullopt;
      socketpreference::Preference preference{.Name = std::string(name), .SocketType = std::string(type)};
      if (name == "ssh-saved") preference.SshClient = "terminal";
      return preference;
    };
    // Each launcher is made at an entry's first click and shares the test's gate, so every call
    // can be held inside the launcher.
    options.newLauncher = [this, gate] { return std::make_unique<FakeLauncher>(journal, gate, launchersAlive); };
    return std::make_unique<ResourceManager>(logger, service, gui, icons, appState, deviceState, eventBus,
                                             std::move(options));
  }

  // Writes under recentMu, the lock the recentlyUsed callback reads under.
  void SetRecent(std::vector<std::string> names) {
    std::lock_guard lock(recentMu);
    recent = std::move(names);
  }

  // Counts the LayoutUpdated signals the host has received so far; comparing counts isolates what
  // a single render sent.
  std::size_t Layouts() {
    std::size_t n = 0;
    for (const auto& signal : Host().Signals()) n += signal.name == "LayoutUpdated";
    return n;
  }

  icon::Icons icons = TestIcons();
  eventbus::fakes::FakeEventBus eventBus;
  std::shared_ptr<systray::MenuItem> resources;
  std::mutex recentMu;
  std::vector<std::string> recent;
  std::atomic<int> reloads{0};
  std::atomic<int> launchersAlive{0};
};

// Both renders return before preferences are reloaded, one for being disconnected and one for
// having no resources, so reloads stays at zero.
TEST_F(ResourceMenuOnBus, HiddenWithNothingAddedWhileDisconnectedOrEmpty) {
  auto manager = Manager();
  deviceState.SetServices({Resource("db1", "database")});
  appState.SetVPNConnected(false);
  manager->RenderMenuItems(resources);
  appState.SetVPNConnected(true);
  deviceState.SetServices({});
  manager->RenderMenuItems(resources);
  // A marker added after the renders: once the host sees it, it has seen everything before it.
  tray_->AddMenuItem("marker");
  EXPECT_EQ(HostMenuShowing("marker"), "Resources (hidden)\nmarker\n");
  EXPECT_EQ(reloads.load(), 0);
}

TEST_F(ResourceMenuOnBus, RecentSectionIconsAndSubEntries) {
  deviceState.SetServices({Resource("db1", "database"), Resource("web", "http"), Resource("win", "rdp"),
                           Resource("WIN", "RDP"), Resource("ssh-saved", "ssh"), Resource("ssh-new", "ssh"),
                           Resource("exit", "exit_node")});
  // "gone" names no resource and is skipped. The recent section shows db1 and web, and each also
  // appears again under All resources.
  SetRecent({"db1", "gone", "web"});
  auto manager = Manager();
  manager->RenderMenuItems(resources);
  const std::string want =
      "Resources\n"
      "  Recently used (disabled)\n"
      "  db1 [icon]\n"
      "  web [icon]\n"
      "  All resources (disabled)\n"
      "  WIN\n"
      "  db1 [icon]\n"
      "  ssh-new [icon]\n"
      "  ssh-saved [icon]\n"
      "    Open\n"
      "    Open With\n"
      "  web [icon]\n"
      "  win [icon]\n";
  EXPECT_EQ(HostMenuShowing("Resources/win"), want);

  // Rendering again rebuilds the same menu, nothing twice, in one update.
  const std::size_t before = Layouts();
  // A rebuilt entry gets a new id, so waiting for db1 with a different id waits for the host to
  // see the second render.
  const auto firstIds = Host().Mirror().FindPath("Resources/db1")->id;
  manager->RenderMenuItems(resources);
  const std::string again = HostMenuWhen([&](const systray::host::Menu& m) {
    const auto* db1 = m.FindPath("Resources/db1");
    return db1 != nullptr && db1->id != firstIds && m.FindPath("Resources/win") != nullptr;
  });
  EXPECT_EQ(again, want);
  // Every LayoutUpdated sent by the second render must carry the same revision, which shows the
  // hold turned the whole rebuild into one update.
  std::set<std::uint32_t> revisions;
  const auto signals = Host().Signals();
  for (std::size_t i = before; i < signals.size(); ++i) {
    if (signals[i].name == "LayoutUpdated") revisions.insert(signals[i].revision);
  }
  EXPECT_EQ(revisions.size(), 1u) << "a render reached the host as more than one update";

  // Hiding hides the parent and the full list; the recent entries stay as they were.
  manager->HideMenu(resources);
  EXPECT_EQ(HostMenuWhen([](const systray::host::Menu& m) { return !m.FindPath("Resources")->Visible(); }),
            "Resources (hidden)\n"
            "  Recently used (disabled)\n"
            "  db1 [icon]\n"
            "  web [icon]\n"
            "  All resources (disabled)\n"
            "  WIN (hidden)\n"
            "  db1 (hidden) [icon]\n"
            "  ssh-new (hidden) [icon]\n"
            "  ssh-saved (hidden) [icon]\n"
            "    Open\n"
            "    Open With\n"
            "  web (hidden) [icon]\n"
            "  win (hidden) [icon]\n");
}

TEST_F(ResourceMenuOnBus, ClicksReachTheLauncherCallTheyStandFor) {
  deviceState.SetServices({Resource("site", "http"), Resource("ssh-new", "ssh"), Resource("ssh-saved", "ssh")});
  auto manager = Manager();
  manager->RenderMenuItems(resources);
  // Traced through the find callback: ssh-saved has a stored client, so a plain click and "Open"
  // both call Open. ssh-new has a preference with no client, and site has no preference, so both
  // call OpenWith.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Resources/ssh-saved", "Open ssh-saved"},
      {"Resources/ssh-saved/Open", "Open ssh-saved"},
      {"Resources/ssh-saved/Open With", "OpenWith ssh-saved"},
      {"Resources/ssh-new", "OpenWith ssh-new"},
      {"Resources/site", "OpenWith site"},
  };
  for (const auto& [path, call] : cases) {
    const std::size_t before = journal.Size();
    ASSERT_TRUE(ClickPath(path)) << path;
    // before + 2 waits for the start and the done line of the one call the click caused.
    ASSERT_TRUE(Eventually([&] { return journal.Size() == before + 2; })) << path;
    EXPECT_EQ(journal.Lines()[before], call) << path;
  }
}

TEST_F(ResourceMenuOnBus, ClickDuringALaunchIsDroppedAndARenderEndsTheEntryAfterTheCall) {
  deviceState.SetServices({Resource("ssh-saved", "ssh")});
  Gate gate;
  auto manager = Manager(&gate);
  manager->RenderMenuItems(resources);
  ASSERT_TRUE(ClickPath("Resources/ssh-saved/Open"));
  // One waiter at the gate means the Open call is running and holds the entry's lane.
  ASSERT_TRUE(Eventually([&] { return gate.Waiting() == 1; }));

  // The same entry's lane is busy: its own click and its sub-entries' clicks are dropped.
  ASSERT_TRUE(ClickPath("Resources/ssh-saved"));
  ASSERT_TRUE(ClickPath("Resources/ssh-saved/Open With"));

  // A render meanwhile doesn't wait for the launch: it replaces the entry at once.
  const auto oldId = Host().Mirror().FindPath("Resources/ssh-saved")->id;
  deviceState.SetServices({Resource("other", "http")});
  manager->RenderMenuItems(resources);
  EXPECT_EQ(HostMenuWhen([&](const systray::host::Menu& m) { return m.Find(oldId) == nullptr; }),
            "Resources\n  other [icon]\n");
  // The running click still holds the entry's shared state, so its launcher outlives the entry the
  // render removed.
  EXPECT_EQ(launchersAlive.load(), 1) << "the running launch lost its launcher";

  gate.Open();
  // Once the gate opens, the call returns and the last reference goes, which destroys the
  // launcher.
  ASSERT_TRUE(Eventually([&] { return launchersAlive.load() == 0; }));
  EXPECT_EQ(journal.Lines(), (std::vector<std::string>{"Open ssh-saved", "Open ssh-saved done"}));
}

TEST_F(ResourceMenuOnBus, ThreadsDoNotGrowWithEntries) {
  const auto threads = [] {
    // Counts the process's threads by listing /proc/self/task, so this test needs Linux.
    return std::distance(std::filesystem::directory_iterator("/proc/self/task"), std::filesystem::directory_iterator());
  };
  auto manager = Manager();
  std::vector<api::Service> few = {Resource("a", "ssh"), Resource("b", "ssh"), Resource("c", "ssh")};
  deviceState.SetServices(few);
  manager->RenderMenuItems(resources);
  HostMenuShowing("Resources/c");
  const auto withFew = threads();
  std::vector<api::Service> many;
  // Names r10000 to r12999 all have the same length. Waiting for r12999 waits for the whole render
  // to reach the host before the threads are counted again.
  for (int i = 0; i < 3000; ++i) many.push_back(Resource("r" + std::to_string(10000 + i), "ssh"));
  deviceState.SetServices(many);
  manager->RenderMenuItems(resources);
  HostMenuShowing("Resources/r12999");
  EXPECT_EQ(threads(), withFew);
}

}  // namespace
}  // namespace quorvel::tray::test
