// The Resources sub-menu on a private bus, as a host sees it and clicks it.

#include "internal/shell/submenus/resource_manager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <set>

#include "internal/gui/testing/fake_tray_requests.h"
#include "internal/icon/icons.h"
#include "internal/shell/submenus/bus_fixture.h"

namespace quorvel::shell::test {
namespace {

using viewmodel::fakes::Resource;

// Notes every call in the journal ("Open db1" when it starts, "Open db1 done" when it returns)
// and, when given a gate, waits at it inside the call.
class FakeLauncher final : public launch::Launcher {
 public:
  // The shared counter rises with each launcher made and falls with each one destroyed. Tests use
  // it to see whether a removed entry's launcher is still alive.
  FakeLauncher(Journal& journal, Gate* gate, std::atomic<int>& alive) : journal_(journal), gate_(gate), alive_(alive) {
    ++alive_;
  }
  ~FakeLauncher() override { --alive_; }
  void Open(service::Service resource) override { Run("Open " + resource.Name); }
  void OpenWith(service::Service resource) override { Run("OpenWith " + resource.Name); }

 private:
  // Each finished call adds two journal lines, its start and its "done", which is why tests wait
  // for two new lines per click. With a gate, the second line waits until the gate opens.
  void Run(const std::string& call) {
    journal_.Add(call);
    if (gate_ != nullptr) gate_->Wait();
    journal_.Add(call + " done");
  }
  Journal& journal_;
  Gate* gate_;
  std::atomic<int>& alive_;
};

// A failed load is recorded as a non-fatal test failure and yields default icons.
icon::Icons TestIcons() {
  icon::Icons icons;
  auto loaded = icon::LoadIcons();
  EXPECT_TRUE(loaded) << loaded.error().Message();
  if (loaded) icons = *loaded;
  return icons;
}

class ResourceMenuOnBus : public MenuOnBus {
 protected:
  // The parent starts hidden. Connecting the VPN lets Render produce entries instead of the hidden
  // render.
  void SetUp() override {
    MenuOnBus::SetUp();
    if (HasFatalFailure()) return;
    resources = tray_->AddMenuItem("Resources");
    resources->Hide();
    parents.resources = resources;
    appState.SetVPNConnected(true);
  }

  // Kept by the fixture, past the writer whose lanes run its handlers.
  ResourceManager* Manager(Gate* gate = nullptr) {
    ResourceManager::Options options;
    // Only counted. The first test expects zero, which shows Render returns before reloading while
    // disconnected or empty.
    options.preferences.reload = [this] { ++reloads; };
    // Checks that the manager asks for five names. Reads the list under recentMu, the lock
    // SetRecent takes.
    options.preferences.recentlyUsed = [this](int n) {
      EXPECT_EQ(n, 5);
      std::lock_guard lock(recentMu);
      return recent;
    };
    // Only ssh, vnc and database types get a preference, and only "ssh-saved" has a stored SSH
    // client. Traced through the click test: a stored client makes a click open directly
    // (ssh-saved → Open), while ssh-new and an http resource ask for a client (OpenWith).
    options.preferences.find = [](std::string_view name, std::string_view type) -> std::optional<settings::Preference> {
      if (type != "ssh" && type != "vnc" && type != "database") return std::nullopt;
      settings::Preference preference{.Name = std::string(name), .SocketType = std::string(type)};
      if (name == "ssh-saved") preference.SshClient = "terminal";
      return preference;
    };
    // Each entry's launcher shares the fixture's journal, the optional gate and the alive counter.
    options.newLauncher = [this, gate] { return std::make_unique<FakeLauncher>(journal, gate, launchersAlive); };
    managers.push_back(std::make_unique<ResourceManager>(logger, service, gui, icons, appState, deviceState, tray,
                                                         std::move(options)));
    return managers.back().get();
  }

  void Render(ResourceManager& manager) { Menu().Apply(SubMenu::kResources, manager.Render()); }
  // Applies the hidden render the manager itself returns while disconnected.
  void Hide() { Menu().Apply(SubMenu::kResources, submenus::ResourcesHidden()); }

  void SetRecent(std::vector<std::string> names) {
    std::lock_guard lock(recentMu);
    recent = std::move(names);
  }

  // Drops the first `before` signals. std::min keeps the erase in range when fewer signals exist.
  std::vector<systray::host::MenuSignal> SignalsSince(std::size_t before) {
    auto signals = Host().Signals();
    signals.erase(signals.begin(), signals.begin() + static_cast<std::ptrdiff_t>(std::min(before, signals.size())));
    return signals;
  }

  // The ids the host knows the entries at these paths by.
  std::vector<std::int32_t> Ids(const std::vector<std::string>& paths) {
    std::vector<std::int32_t> ids;
    const auto menu = Host().Mirror();
    for (const auto& path : paths) {
      const auto* entry = menu.FindPath(path);
      ids.push_back(entry == nullptr ? 0 : entry->id);
    }
    return ids;
  }

  // The host shows an entry titled `title` anywhere in the menu.
  static bool Shows(const systray::host::Menu& menu, const std::string& title) {
    for (const auto& [id, entry] : menu.entries) {
      if (entry.Label() == title) return true;
    }
    return false;
  }

  icon::Icons icons = TestIcons();
  gui::fakes::FakeTrayRequests tray;
  std::shared_ptr<systray::MenuItem> resources;
  std::mutex recentMu;
  std::vector<std::string> recent;
  std::atomic<int> reloads{0};
  std::atomic<int> launchersAlive{0};
  std::vector<std::unique_ptr<ResourceManager>> managers;
};

// Disconnected with a resource, then connected with none: both renders must leave only the hidden
// parent and never touch the preferences.
TEST_F(ResourceMenuOnBus, HiddenWithNothingAddedWhileDisconnectedOrEmpty) {
  auto manager = Manager();
  deviceState.SetServices({Resource("db1", "database")});
  appState.SetVPNConnected(false);
  Render(*manager);
  appState.SetVPNConnected(true);
  deviceState.SetServices({});
  Render(*manager);
  // A marker added after the renders: once the host sees it, it has seen everything before it.
  tray_->AddMenuItem("marker");
  EXPECT_EQ(HostMenuShowing("marker"), "Resources (hidden)\nmarker\n");
  EXPECT_EQ(reloads.load(), 0);
}

TEST_F(ResourceMenuOnBus, RecentSectionIconsAndSubEntries) {
  deviceState.SetServices({Resource("db1", "database"), Resource("web", "http"), Resource("win", "rdp"),
                           Resource("WIN", "RDP"), Resource("ssh-saved", "ssh"), Resource("ssh-new", "ssh"),
                           Resource("exit", "exit_node")});
  // "gone" names no resource, so the recent section lists only db1 and web, in the order given.
  SetRecent({"db1", "gone", "web"});
  auto manager = Manager();
  Render(*manager);
  // The expected menu adds no entry for the exit_node resource, and no icon to WIN of type "RDP",
  // while win of type "rdp" has one. Only ssh-saved gets Open / Open With sub-entries.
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

  // Rendering again changes nothing: the host hears of nothing but a marker added afterwards.
  const std::size_t before = Host().Signals().size();
  const auto firstId = Host().Mirror().FindPath("Resources/db1")->id;
  Render(*manager);
  tray_->AddMenuItem("marker");
  EXPECT_EQ(HostMenuShowing("marker"), want + "marker\n");
  EXPECT_EQ(Host().Mirror().FindPath("Resources/db1")->id, firstId);
  // Only the marker's update may reach the host, and it concerns the root (parent 0). Any signal
  // for the Resources sub-menu means the unchanged render was sent.
  for (const auto& signal : SignalsSince(before)) {
    EXPECT_EQ(signal.name, "LayoutUpdated");
    EXPECT_EQ(signal.parent, 0) << "a render that changed nothing reached the host";
  }

  // Hiding hides the parent and the full list; the recent entries stay as they were.
  Hide();
  // Waits until the host sees the parent hidden before comparing.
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
            "  win (hidden) [icon]\n"
            "marker\n");
}

TEST_F(ResourceMenuOnBus, ClicksReachTheLauncherCallTheyStandFor) {
  deviceState.SetServices({Resource("site", "http"), Resource("ssh-new", "ssh"), Resource("ssh-saved", "ssh")});
  auto manager = Manager();
  Render(*manager);
  // A click on ssh-saved itself opens directly because it has a stored client. Its sub-entries map
  // one to one onto Open and OpenWith.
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
    // Waiting for the "done" line frees the lane before the next click, which would otherwise be
    // dropped.
    ASSERT_TRUE(Eventually([&] { return journal.Size() == before + 2; })) << path;
    EXPECT_EQ(journal.Lines()[before], call) << path;
  }
}

TEST_F(ResourceMenuOnBus, ClickDuringALaunchIsDroppedAndARenderEndsTheEntryAfterTheCall) {
  deviceState.SetServices({Resource("ssh-saved", "ssh")});
  Gate gate;
  auto manager = Manager(&gate);
  Render(*manager);
  ASSERT_TRUE(ClickPath("Resources/ssh-saved/Open"));
  // The first launch is now blocked inside Open, holding the entry's lane.
  ASSERT_TRUE(Eventually([&] { return gate.Waiting() == 1; }));

  // The same entry's lane is busy: its own click and its sub-entries' clicks are dropped.
  ASSERT_TRUE(ClickPath("Resources/ssh-saved"));
  ASSERT_TRUE(ClickPath("Resources/ssh-saved/Open With"));

  // A render meanwhile doesn't wait for the launch: it replaces the entry at once.
  const auto oldId = Host().Mirror().FindPath("Resources/ssh-saved")->id;
  deviceState.SetServices({Resource("other", "http")});
  Render(*manager);
  // Waits until the old entry's id is gone from the host, while the launch is still blocked.
  EXPECT_EQ(HostMenuWhen([&](const systray::host::Menu& m) { return m.Find(oldId) == nullptr; }),
            "Resources\n  other [icon]\n");
  // The removed entry's launcher must stay alive while its call runs.
  EXPECT_EQ(launchersAlive.load(), 1) << "the running launch lost its launcher";

  gate.Open();
  ASSERT_TRUE(Eventually([&] { return launchersAlive.load() == 0; }));
  // Only the first launch ran: the two clicks made while the lane was busy left no line.
  EXPECT_EQ(journal.Lines(), (std::vector<std::string>{"Open ssh-saved", "Open ssh-saved done"}));
}

TEST_F(ResourceMenuOnBus, ThreadsDoNotGrowWithEntries) {
  const auto threads = [] {
    // Counts the process's threads through /proc/self/task.
    return std::distance(std::filesystem::directory_iterator("/proc/self/task"), std::filesystem::directory_iterator());
  };
  auto manager = Manager();
  std::vector<service::Service> few = {Resource("a", "ssh"), Resource("b", "ssh"), Resource("c", "ssh")};
  deviceState.SetServices(few);
  Render(*manager);
  HostMenuShowing("Resources/c");
  const auto withFew = threads();
  std::vector<service::Service> many;
  // Names r10000 to r12999 all have the same length, so their text order is their numeric order.
  for (int i = 0; i < 3000; ++i) many.push_back(Resource("r" + std::to_string(10000 + i), "ssh"));
  deviceState.SetServices(many);
  Render(*manager);
  // The last group's label ends with the last name; its entries come when a host opens it.
  HostMenuWhen([](const systray::host::Menu& m) {
    return std::any_of(m.entries.begin(), m.entries.end(),
                       [](const auto& entry) { return entry.second.Label().ends_with("\u2013 r12999"); });
  });
  // Growing from three entries to 3000 must not add threads, so entries do not each get a thread.
  EXPECT_EQ(threads(), withFew);
}

TEST_F(ResourceMenuOnBus, KeptEntriesKeepTheirIdsWhenOthersComeAndGo) {
  deviceState.SetServices({Resource("a", "ssh"), Resource("c", "http"), Resource("e", "ssh")});
  auto manager = Manager();
  Render(*manager);
  HostMenuShowing("Resources/e");
  // The ids before the change; entries kept across renders must keep them.
  const auto kept = Ids({"Resources/a", "Resources/c", "Resources/e"});

  // New ones between and after them, one gone; then a recent section above them all.
  const std::size_t before = Host().Signals().size();
  deviceState.SetServices({Resource("a", "ssh"), Resource("b", "ssh"), Resource("c", "http"), Resource("d", "ssh"),
                           Resource("e", "ssh"), Resource("f", "ssh")});
  Render(*manager);
  EXPECT_EQ(HostMenuShowing("Resources/f"),
            "Resources\n  a [icon]\n  b [icon]\n  c [icon]\n  d [icon]\n  e [icon]\n  f [icon]\n");
  EXPECT_EQ(Ids({"Resources/a", "Resources/c", "Resources/e"}), kept);
  // Every LayoutUpdated since the change must carry the same revision, so that the host gets the
  // render as one update.
  std::set<std::uint32_t> revisions;
  for (const auto& signal : SignalsSince(before)) {
    if (signal.name == "LayoutUpdated") revisions.insert(signal.revision);
  }
  EXPECT_EQ(revisions.size(), 1u) << "a render reached the host as more than one update";

  // A recent section now appears above all entries. The kept entries must still keep their ids.
  SetRecent({"b"});
  Render(*manager);
  HostMenuShowing("Resources/Recently used");
  EXPECT_EQ(Ids({"Resources/a", "Resources/c", "Resources/e"}), kept);
  EXPECT_EQ(HostMenuShowing("Resources/All resources"),
            "Resources\n  Recently used (disabled)\n  b [icon]\n  All resources (disabled)\n  a [icon]\n"
            "  b [icon]\n  c [icon]\n  d [icon]\n  e [icon]\n  f [icon]\n");

  // A kept entry still launches what it stands for.
  ASSERT_TRUE(ClickPath("Resources/c"));
  ASSERT_TRUE(Eventually([&] { return journal.Size() == 2; }));
  EXPECT_EQ(journal.Lines()[0], "OpenWith c");

  // Hidden while disconnected and shown again by the next render, with the same ids.
  Hide();
  Render(*manager);
  HostMenuWhen([](const systray::host::Menu& m) {
    const auto* a = m.FindPath("Resources/a");
    return a != nullptr && a->Visible() && m.FindPath("Resources")->Visible();
  });
  EXPECT_EQ(Ids({"Resources/a", "Resources/c", "Resources/e"}), kept);
}

TEST_F(ResourceMenuOnBus, AResourceInAGroupLaunchesAsInTheFlatList) {
  std::vector<service::Service> many;
  // 61 resources: by the labels below, the full list splits into r100–r130 and r131–ssh-saved,
  // while ssh-saved also appears in the recent section.
  for (int i = 0; i < 60; ++i) many.push_back(Resource("r" + std::to_string(100 + i), "http"));
  many.push_back(Resource("ssh-saved", "ssh"));
  deviceState.SetServices(many);
  SetRecent({"ssh-saved"});
  auto manager = Manager();
  Render(*manager);
  const std::string group = "r131 \u2013 ssh-saved";
  // Makes sure the group's nested sub-entries have reached the host before they are clicked.
  HostMenuShowing("Resources/" + group + "/ssh-saved/Open With");
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Resources/" + group + "/ssh-saved", "Open ssh-saved"},
      {"Resources/" + group + "/ssh-saved/Open", "Open ssh-saved"},
      {"Resources/" + group + "/ssh-saved/Open With", "OpenWith ssh-saved"},
      {"Resources/ssh-saved/Open With", "OpenWith ssh-saved"},
      {"Resources/r100 \u2013 r130/r101", "OpenWith r101"},
  };
  for (const auto& [path, call] : cases) {
    const std::size_t before = journal.Size();
    ASSERT_TRUE(ClickPath(path)) << path;
    ASSERT_TRUE(Eventually([&] { return journal.Size() == before + 2; })) << path;
    EXPECT_EQ(journal.Lines()[before], call) << path;
  }
  const auto menu = Host().Mirror();
  const auto* entry = menu.FindPath("Resources/" + group + "/ssh-saved");
  ASSERT_NE(entry, nullptr);
  // An entry inside a group carries its icon as in the flat list.
  EXPECT_TRUE(entry->HasIcon());
}

}  // namespace
}  // namespace quorvel::shell::test
