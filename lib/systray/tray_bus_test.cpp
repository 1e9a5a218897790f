// The tray on a private bus, seen from a host and a watcher that the test runs itself.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <numeric>
#include <random>
#include <thread>

#include "lib/systray/click_state.h"
#include "lib/systray/host/testing/desktop.h"
#include "lib/systray/pixmap.h"
#include "lib/systray/protocol.h"
#include "lib/systray/test_support.h"
#include "lib/systray/tray.h"
#include "lib/testsupport/status_matchers.h"

namespace quorvel::systray {
namespace {

using ::quorvel::test::IsOk;
using systray_testing::Desktop;
using systray_testing::Eventually;
using systray_testing::Gate;
using systray_testing::SolidPng;
using systray_testing::TrayRunner;
using namespace std::chrono_literals;

class TrayOnBus : public ::testing::Test {
 protected:
  void SetUp() override {
    // No watcher unless a test starts one: several tests look at the tray before and after it comes.
    auto desktop = Desktop::Start({.watcher = false});
    ASSERT_THAT(desktop, IsOk());
    desktop_ = std::move(*desktop);
  }

  void TearDown() override {
    StopTray();
    desktop_.reset();
  }

  host::Watcher& StartWatcher(bool exportObject = true) {
    EXPECT_THAT(desktop_->StartWatcher(exportObject), IsOk());
    return *desktop_->Watcher();
  }

  Tray& MakeTray() {
    Options options = desktop_->TrayOptions("systray-test");
    // Far beyond any rebuild here, so that a slow machine cannot split a held rebuild in two.
    options.maxHold = 60s;
    options.title = "Systray test";
    options.maxRetryDelay = 2s;
    tray_ = std::make_unique<Tray>(options);
    return *tray_;
  }

  void RunTray() {
    runner_ = std::make_unique<TrayRunner>(
        *tray_, [this] { ready_ = true; }, [this] { exited_ = true; });
  }

  Tray& StartTray() {
    MakeTray();
    RunTray();
    return *tray_;
  }

  void StopTray() {
    runner_.reset();
    tray_.reset();
  }

  std::string WaitForName() {
    EXPECT_TRUE(Eventually([&] { return !tray_->BusName().empty(); }));
    return tray_->BusName();
  }

  host::ItemClient& Client() {
    if (!desktop_->HasItem()) {
      EXPECT_TRUE(desktop_->MirrorItem(WaitForName()));
    }
    return desktop_->Item();
  }

  // The host sees `item` under its current id.
  void WaitPublished(const MenuItem& item) {
    ASSERT_TRUE(Eventually([&] {
      auto menu = Client().GetLayout(0, -1);
      return menu && menu->Find(item.Id()) != nullptr;
    }));
  }

  std::size_t CountSignals(const std::string& name) {
    std::size_t n = 0;
    for (const auto& signal : Client().Signals()) n += signal.name == name;
    return n;
  }

  std::unique_ptr<Desktop> desktop_;
  std::unique_ptr<Tray> tray_;
  std::unique_ptr<TrayRunner> runner_;
  std::atomic<bool> ready_{false};
  std::atomic<bool> exited_{false};
};

// Registration

TEST_F(TrayOnBus, RegistersWithWatcherPresentAtStart) {
  host::Watcher& watcher = StartWatcher();
  StartTray();
  const std::string name = WaitForName();
  EXPECT_TRUE(name.starts_with("org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-"));
  ASSERT_TRUE(Eventually([&] { return watcher.Registrations(name) == 1 && tray_->Registered(); }));
  EXPECT_TRUE(ready_.load());
}

TEST_F(TrayOnBus, RegistersWhenWatcherAppearsLaterAndAgainAfterRestartAndHandover) {
  StartTray();
  const std::string name = WaitForName();
  EXPECT_FALSE(tray_->Registered());

  StartWatcher();
  ASSERT_TRUE(Eventually([&] { return desktop_->Watcher()->Registrations(name) == 1; }));

  // Restart: the watcher goes away, a new one comes on another connection.
  desktop_->StopWatcher();
  ASSERT_TRUE(Eventually([&] { return host::Watcher::Owner(desktop_->Host()).empty(); }));
  auto second = host::HostBus::Connect(desktop_->Address());
  ASSERT_THAT(second, IsOk());
  auto restarted = host::Watcher::Start(**second);
  ASSERT_THAT(restarted, IsOk());
  ASSERT_TRUE(Eventually([&] { return (*restarted)->Registrations(name) == 1; }));

  // Handover without a gap: a third watcher takes the name straight from the second.
  auto third = host::HostBus::Connect(desktop_->Address());
  ASSERT_THAT(third, IsOk());
  auto takeover = host::Watcher::Start(**third);
  ASSERT_THAT(takeover, IsOk());
  ASSERT_TRUE(Eventually([&] { return (*takeover)->Registrations(name) == 1; }));
  EXPECT_EQ((*restarted)->Registrations(name), 1);
  StopTray();
  takeover->reset();
  restarted->reset();
}

TEST_F(TrayOnBus, RetriesWhileWatcherNameIsOwnedWithoutItsObject) {
  host::Watcher& watcher = StartWatcher(/*exportObject=*/false);
  StartTray();
  const std::string name = WaitForName();
  ASSERT_TRUE(Eventually([&] { return desktop_->TrayLogged("failed to register"); }));
  EXPECT_FALSE(tray_->Registered());
  watcher.ExportObject();
  ASSERT_TRUE(Eventually([&] { return watcher.Registrations(name) == 1 && tray_->Registered(); }));
}

// The item as a watcher lists it after a registration by path: the caller's unique name and path.
bool ListedByPath(const std::string& item) { return item.starts_with(':') && item.ends_with("/StatusNotifierItem"); }

TEST_F(TrayOnBus, RegistersAgainByPathWhenTheWatcherDropsTheItemHoweverItNamesIt) {
  host::Watcher& watcher = StartWatcher();
  using Naming = host::Watcher::DropNaming;
  const struct {
    const char* name;
    Naming naming;
  } cases[] = {
      {"signal with the name it registered", Naming::kAsRegistered},
      {"signal with the name and path", Naming::kWithPath},
      {"signal with the name, @ and path", Naming::kWithAtPath},
      {"signal with the unique name", Naming::kUniqueName},
      {"no signal, only gone from the list", Naming::kSilently},
  };
  for (const auto& c : cases) {
    watcher.DropAfterRegistering(1, c.naming);
    Tray& tray = MakeTray();
    ASSERT_THAT(tray.SetIcon(SolidPng(16, 16, 0, 0, 255, 255)), IsOk());
    RunTray();
    const std::string name = WaitForName();
    ASSERT_TRUE(Eventually([&] {
      const auto items = watcher.Items();
      return items.size() == 1 && ListedByPath(items[0]) && tray.Registered();
    })) << c.name;
    EXPECT_EQ(watcher.Registrations(name), 1) << c.name;
    EXPECT_TRUE(desktop_->TrayLogged("dropped the tray item")) << c.name;
    StopTray();
    ASSERT_TRUE(Eventually([&] { return watcher.Items().empty(); })) << c.name;
  }
}

TEST_F(TrayOnBus, AWatcherThatKeepsDroppingTheItemIsLeftAloneUntilANewOneStarts) {
  host::Watcher& watcher = StartWatcher();
  watcher.DropAfterRegistering(-1);
  std::atomic<int> registrations{0};
  watcher.OnChange([&](const std::string& line) { registrations += line.starts_with("registered ") ? 1 : 0; });
  Options options = desktop_->TrayOptions();
  options.maxRetryDelay = 50ms;  // quick tries: only their number matters here
  Tray tray(options);
  ASSERT_THAT(tray.SetIcon(SolidPng(16, 16, 0, 0, 255, 255)), IsOk());
  TrayRunner running(tray);
  ASSERT_TRUE(Eventually([&] { return desktop_->TrayLogged("times in a row"); }));
  // The first registration and five more; the tray gave up with the last drop, so no more follow.
  EXPECT_EQ(registrations.load(), 6);
  EXPECT_FALSE(tray.Registered());

  const std::string name = tray.BusName();
  desktop_->StopWatcher();
  host::Watcher& fresh = StartWatcher();
  ASSERT_TRUE(Eventually([&] { return fresh.Registrations(name) == 1 && tray.Registered(); }));
}

TEST_F(TrayOnBus, RegistersOnceItHasItsIconOrAfterAShortWaitWithout) {
  host::Watcher& watcher = StartWatcher();
  Tray& tray = StartTray();
  const std::string name = WaitForName();
  // The tray sends its registration before it answers anything after owning its name; the answer
  // reaches this connection after the registration would have.
  ASSERT_THAT(Client().GetAll(), IsOk());
  EXPECT_EQ(watcher.Registrations(name), 0);
  ASSERT_THAT(tray.SetIcon(SolidPng(16, 16, 0, 0, 255, 255)), IsOk());
  ASSERT_TRUE(Eventually([&] { return watcher.Registrations(name) == 1; }));
  auto pixmaps = Client().IconPixmaps();
  ASSERT_THAT(pixmaps, IsOk());
  EXPECT_FALSE(pixmaps->empty());
  StopTray();

  // A program that never sets an icon is shown all the same.
  StartTray();
  const std::string iconless = WaitForName();
  ASSERT_TRUE(Eventually([&] { return watcher.Registrations(iconless) == 1 && tray_->Registered(); }));
}

TEST_F(TrayOnBus, WithoutABusItRetriesAndKeepsWorkingWithoutLeakingAConnectionPerTry) {
  Options options;
  options.busAddress = "unix:path=/nonexistent/bus";
  options.maxRetryDelay = 1ms;
  std::atomic<int> failures{0};
  options.log = [&](LogLevel, std::string_view line) {
    if (line.find("failed to connect") != std::string_view::npos) ++failures;
  };
  Tray tray(options);
  auto entry = tray.AddMenuItem("Open");
  std::atomic<bool> exited{false};
  std::jthread runner([&] { tray.Run({}, [&] { exited = true; }); });
  ASSERT_TRUE(Eventually([&] { return failures.load() >= 5; }));
  entry->SetTitle("still works");
  EXPECT_EQ(entry->Title(), "still works");
  tray.Quit();
  runner.join();
  EXPECT_TRUE(exited.load());
  // Leak checking at exit (sanitizer builds) shows a connection left behind by a failed try.
}

TEST_F(TrayOnBus, ReleasesNameAtExitAfterRunningExitHandlerOnce) {
  host::Watcher& watcher = StartWatcher();
  StartTray();
  const std::string name = WaitForName();
  ASSERT_TRUE(Eventually([&] { return watcher.Items().size() == 1; }));
  StopTray();
  EXPECT_TRUE(exited_.load());
  EXPECT_FALSE(desktop_->NameHasOwner(name));
  EXPECT_TRUE(Eventually([&] { return watcher.Items().empty(); }));
}

// Item properties

TEST_F(TrayOnBus, ItemPropertiesHaveExactTypesAndPixmapsInAllSizes) {
  Tray& tray = MakeTray();
  // Opaque red, wider than high: fitted and centred on transparent squares.
  ASSERT_THAT(tray.SetIcon(SolidPng(200, 100, 255, 0, 0, 255)), IsOk());
  RunTray();
  auto props = Client().GetAll();
  ASSERT_THAT(props, IsOk());
  const std::map<std::string, std::string> types = {{"Category", "s"},
                                                    {"Id", "s"},
                                                    {"Title", "s"},
                                                    {"Status", "s"},
                                                    {"WindowId", "i"},
                                                    {"IconThemePath", "s"},
                                                    {"Menu", "o"},
                                                    {"ItemIsMenu", "b"},
                                                    {"IconName", "s"},
                                                    {"IconPixmap", "a(iiay)"},
                                                    {"OverlayIconName", "s"},
                                                    {"OverlayIconPixmap", "a(iiay)"},
                                                    {"AttentionIconName", "s"},
                                                    {"AttentionIconPixmap", "a(iiay)"},
                                                    {"AttentionMovieName", "s"},
                                                    {"IconAccessibleDesc", "s"},
                                                    {"AttentionAccessibleDesc", "s"},
                                                    {"ToolTip", "(sa(iiay)ss)"}};
  for (const auto& [key, type] : types) {
    ASSERT_TRUE(props->contains(key)) << key;
    EXPECT_EQ(props->at(key).signature, type) << key;
  }
  EXPECT_EQ(props->at("Category").text, "ApplicationStatus");
  EXPECT_EQ(props->at("Id").text, "systray-test");
  EXPECT_EQ(props->at("Title").text, "Systray test");
  EXPECT_EQ(props->at("Status").text, "Active");
  EXPECT_EQ(props->at("Menu").text, "/MenuBar");
  EXPECT_TRUE(props->at("ItemIsMenu").flag);
  EXPECT_EQ(props->at("IconName").text, "");

  auto pixmaps = Client().IconPixmaps();
  ASSERT_THAT(pixmaps, IsOk());
  std::vector<int> sizes;
  for (const auto& pixmap : *pixmaps) {
    sizes.push_back(pixmap.width);
    ASSERT_EQ(pixmap.width, pixmap.height);
    ASSERT_EQ(pixmap.argb.size(), static_cast<std::size_t>(pixmap.width * pixmap.height * 4));
    const auto at = [&](int x, int y) { return &pixmap.argb[static_cast<std::size_t>((y * pixmap.width + x) * 4)]; };
    // Centre: opaque red as A, R, G, B. Top-left corner: padding, transparent.
    const std::uint8_t* centre = at(pixmap.width / 2, pixmap.height / 2);
    EXPECT_EQ(std::vector<int>(centre, centre + 4), (std::vector<int>{255, 255, 0, 0})) << pixmap.width;
    EXPECT_EQ(at(0, 0)[0], 0) << pixmap.width;
  }
  // Large enough a source for every size, the ones hosts draw at scale 2 included.
  EXPECT_EQ(sizes, (std::vector<int>{16, 22, 24, 32, 44, 48, 64, 96, 128}));

  ASSERT_THAT(Client().StartMirror(), IsOk());
  ASSERT_THAT(tray.SetIcon(SolidPng(16, 16, 0, 0, 255, 255)), IsOk());
  EXPECT_TRUE(Eventually([&] { return Client().IconChanges() == 1; }));
  EXPECT_FALSE(tray.SetIcon(std::vector<std::uint8_t>{1, 2, 3}));

  // The same image again is no change: no NewIcon. A later menu change proves the publish happened
  // (NewIcon would have come before its LayoutUpdated on the same connection).
  ASSERT_THAT(tray.SetIcon(SolidPng(16, 16, 0, 0, 255, 255)), IsOk());
  auto sync = tray.AddMenuItem("sync");
  ASSERT_TRUE(Client().WaitUntil([&](const host::Menu& m) { return m.Find(sync->Id()) != nullptr; }, 20s));
  EXPECT_EQ(Client().IconChanges(), 1);

  // The icon's description goes out as an icon change; the same again sends nothing.
  tray.SetIconDescription("Connected");
  ASSERT_TRUE(Eventually([&] { return Client().IconChanges() == 2; }));
  auto described = Client().GetAll();
  ASSERT_THAT(described, IsOk());
  EXPECT_EQ(described->at("IconAccessibleDesc").text, "Connected");
  tray.SetIconDescription("Connected");
  auto second = tray.AddMenuItem("second sync");
  ASSERT_TRUE(Client().WaitUntil([&](const host::Menu& m) { return m.Find(second->Id()) != nullptr; }, 20s));
  EXPECT_EQ(Client().IconChanges(), 2);
}

TEST_F(TrayOnBus, ToolTipHasTitleAndTextAndChangesGoOutOnceCoalesced) {
  Tray& tray = MakeTray();
  tray.SetTooltip("Disconnected");
  RunTray();
  ASSERT_THAT(Client().StartMirror(), IsOk());
  using Tip = std::pair<std::string, std::string>;
  EXPECT_EQ(Client().ToolTip().value(), (Tip{"Systray test", "Disconnected"}));

  // A burst of changes: one NewToolTip, the last state.
  tray.SetTooltip("Connected", "Organization: example\nAddress: 100.64.0.7");
  tray.SetTooltip("Connected", "Organization: example\nAddress: 100.64.0.8");
  ASSERT_TRUE(Eventually([&] { return Client().ToolTipChanges() >= 1; }));
  EXPECT_EQ(Client().ToolTip().value(), (Tip{"Connected", "Organization: example\nAddress: 100.64.0.8"}));

  // The same again, and a title change the tooltip does not follow: nothing goes out. A later menu
  // change proves the publish happened (its signal comes after any NewToolTip on one connection).
  tray.SetTooltip("Connected", "Organization: example\nAddress: 100.64.0.8");
  tray.SetTitle("Renamed");
  auto sync = tray.AddMenuItem("sync");
  ASSERT_TRUE(Client().WaitUntil([&](const host::Menu& m) { return m.Find(sync->Id()) != nullptr; }, 20s));
  EXPECT_EQ(Client().ToolTipChanges(), 1);

  // Without a title of its own the tooltip follows the item's title again.
  tray.SetTooltip("Service is not running");
  ASSERT_TRUE(Eventually([&] { return Client().ToolTipChanges() == 2; }));
  EXPECT_EQ(Client().ToolTip().value(), (Tip{"Renamed", "Service is not running"}));
}

TEST_F(TrayOnBus, AHostTellsApartTheMenusOfTwoItemsOnTheSamePath) {
  Tray& first = StartTray();
  auto mine = first.AddMenuItem("first entry");
  Options options;
  options.busAddress = desktop_->Address();
  options.id = "other";
  Tray second(options);
  auto theirs = second.AddMenuItem("second entry");
  std::jthread secondRunner([&] { second.Run({}, {}); });
  struct QuitFirst {
    Tray& tray;
    ~QuitFirst() { tray.Quit(); }  // before the runner is joined, also when an assertion fails
  } quitSecond{second};
  ASSERT_TRUE(Eventually([&] { return !second.BusName().empty(); }));
  host::ItemClient secondClient(desktop_->Host(), second.BusName());
  ASSERT_THAT(Client().StartMirror(), IsOk());
  ASSERT_THAT(secondClient.StartMirror(), IsOk());
  ASSERT_EQ(mine->Id(), theirs->Id());  // the same id on the same path: only the sender tells them apart

  mine->SetTitle("renamed");
  first.AddMenuItem("added");
  ASSERT_TRUE(Client().WaitUntil([](const host::Menu& m) { return m.FindPath("added") != nullptr; }, 20s));
  // The second item's menu then changes too; its mirror must show only its own.
  theirs->SetTitle("second renamed");
  ASSERT_TRUE(secondClient.WaitUntil([](const host::Menu& m) { return m.FindPath("second renamed") != nullptr; }, 20s));
  EXPECT_EQ(secondClient.Mirror().Dump(), "second renamed\n");
  EXPECT_EQ(secondClient.Signals().size(), 1u);
  EXPECT_EQ(Client().Mirror().Dump(), "renamed\nadded\n");
}

TEST_F(TrayOnBus, ItemHasNoActivateAndMenuPropertiesHaveExactTypes) {
  StartTray();
  const std::string name = WaitForName();
  auto item = sdbus::createProxy(desktop_->Host().Connection(), name, "/StatusNotifierItem");
  // Without Activate hosts open the menu on a plain click at once.
  std::string errorName;
  try {
    item->callMethod("Activate").onInterface("org.kde.StatusNotifierItem").withArguments(0, 0);
  } catch (const sdbus::Error& e) {
    errorName = e.getName();
  }
  EXPECT_EQ(errorName, "org.freedesktop.DBus.Error.UnknownMethod");
  EXPECT_NO_THROW(item->callMethod("SecondaryActivate").onInterface("org.kde.StatusNotifierItem").withArguments(0, 0));

  auto menu = sdbus::createProxy(desktop_->Host().Connection(), name, "/MenuBar");
  std::map<std::string, sdbus::Variant> props;
  menu->callMethod("GetAll")
      .onInterface("org.freedesktop.DBus.Properties")
      .withArguments(std::string("com.canonical.dbusmenu"))
      .storeResultsTo(props);
  ASSERT_TRUE(props.contains("Version"));
  EXPECT_EQ(props.at("Version").peekValueType(), "u");
  EXPECT_EQ(props.at("Version").get<std::uint32_t>(), 3u);
  EXPECT_EQ(props.at("TextDirection").get<std::string>(), "ltr");
  EXPECT_EQ(props.at("Status").get<std::string>(), "normal");
  EXPECT_EQ(props.at("IconThemePath").peekValueType(), "as");
}

// Menu methods

TEST_F(TrayOnBus, GetLayoutHonoursDepthPropertyFilterAndRejectsUnknownParent) {
  Tray& tray = MakeTray();
  auto top = tray.AddMenuItem("Top", "a tooltip");
  // Drawn large, as the product's images are: hosts get it at 16 px.
  top->SetIcon(SolidPng(256, 256, 255, 255, 255, 255));
  auto child = top->AddSubMenuItem("Child");
  child->AddSubMenuItemCheckbox("Grandchild", "", true);
  tray.AddSeparator();
  tray.AddMenuItem("Last");
  RunTray();

  auto all = Client().GetLayout(0, -1);
  ASSERT_THAT(all, IsOk());
  EXPECT_EQ(all->Dump(), "Top [icon]\n  Child\n    Grandchild [x]\n----\nLast\n");
  const host::Entry* root = all->Find(0);
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(root->props.at("children-display").text, "submenu");
  const host::Entry* topEntry = all->Find(top->Id());
  ASSERT_NE(topEntry, nullptr);
  EXPECT_EQ(topEntry->props.at("children-display").text, "submenu");
  EXPECT_EQ(topEntry->props.at("accessible-desc").text, "a tooltip");
  auto icon = detail::DecodePng(topEntry->props.at("icon-data").bytes);
  ASSERT_THAT(icon, IsOk());
  EXPECT_EQ(icon->width, 16);
  EXPECT_EQ(icon->height, 16);
  for (const char* key : {"label", "enabled", "visible"}) EXPECT_TRUE(topEntry->props.contains(key)) << key;
  const host::Entry* grandchild = all->FindPath("Top/Child/Grandchild");
  ASSERT_NE(grandchild, nullptr);
  EXPECT_EQ(grandchild->props.at("toggle-type").text, "checkmark");
  EXPECT_EQ(grandchild->props.at("toggle-state").signature, "i");

  auto nodeOnly = Client().GetLayout(0, 0);
  ASSERT_THAT(nodeOnly, IsOk());
  EXPECT_EQ(nodeOnly->entries.size(), 1u);
  auto oneLevel = Client().GetLayout(0, 1);
  ASSERT_THAT(oneLevel, IsOk());
  EXPECT_EQ(oneLevel->Find(top->Id())->children.size(), 0u);
  EXPECT_EQ(oneLevel->entries.size(), 4u);
  auto subtree = Client().GetLayout(top->Id(), -1);
  ASSERT_THAT(subtree, IsOk());
  EXPECT_EQ(subtree->entries.size(), 3u);

  auto labelsOnly = Client().GetLayout(0, -1, {"label"});
  ASSERT_THAT(labelsOnly, IsOk());
  for (const auto& [id, entry] : labelsOnly->entries) {
    for (const auto& [key, value] : entry.props) EXPECT_EQ(key, "label") << id;
  }

  EXPECT_FALSE(Client().GetLayout(987654, -1));
  EXPECT_THAT(Client().GetLayout(0, -1), IsOk()) << "an error reply leaves the menu working";
}

TEST_F(TrayOnBus, GroupPropertiesAndPropertyAndAboutToShowGroup) {
  Tray& tray = MakeTray();
  auto a = tray.AddMenuItem("A");
  auto b = tray.AddMenuItem("B");
  RunTray();
  WaitPublished(*b);

  auto all = Client().GetGroupProperties({});
  ASSERT_THAT(all, IsOk());
  std::vector<std::int32_t> ids;
  for (const auto& [id, props] : *all) ids.push_back(id);
  EXPECT_EQ(ids, (std::vector<std::int32_t>{0, a->Id(), b->Id()}));

  auto some = Client().GetGroupProperties({b->Id(), 4242}, {"label"});
  ASSERT_THAT(some, IsOk());
  ASSERT_EQ(some->size(), 1u);
  EXPECT_EQ(some->front().second.at("label").text, "B");
  EXPECT_EQ(some->front().second.size(), 1u);

  auto label = Client().GetProperty(a->Id(), "label");
  ASSERT_THAT(label, IsOk());
  EXPECT_EQ(label->text, "A");
  EXPECT_FALSE(Client().GetProperty(a->Id(), "no-such-property"));
  EXPECT_FALSE(Client().GetProperty(4242, "label"));

  auto answer = Client().AboutToShowGroup({0, a->Id(), 4242});
  ASSERT_THAT(answer, IsOk());
  EXPECT_EQ(answer->idErrors, (std::vector<std::int32_t>{4242}));
}

TEST_F(TrayOnBus, LabelsShowUnderscoresAndRepairedText) {
  Tray& tray = MakeTray();
  auto underscored = tray.AddMenuItem("db_prod_1");
  auto broken = tray.AddMenuItem(std::string("caf\xC3") + "\xFF end");  // cut character, stray byte
  RunTray();
  WaitPublished(*broken);
  auto menu = Client().GetLayout(0, -1);
  ASSERT_THAT(menu, IsOk());
  EXPECT_EQ(menu->Find(underscored->Id())->props.at("label").text, "db__prod__1");
  EXPECT_EQ(menu->Find(broken->Id())->props.at("label").text, "caf\xEF\xBF\xBD\xEF\xBF\xBD end");
  // Retitling with broken text reaches the host too: the loop is alive.
  ASSERT_THAT(Client().StartMirror(), IsOk());
  underscored->SetTitle("\xE2\x82");
  EXPECT_TRUE(Client().WaitUntil(
      [&](const host::Menu& m) {
        const host::Entry* entry = m.Find(underscored->Id());
        return entry && entry->props.at("label").text == "\xEF\xBF\xBD\xEF\xBF\xBD";
      },
      20s));
}

// Clicks

TEST_F(TrayOnBus, ClickReachesHandlerOnceWithImmediateReplyAndBusyLaneDropsClicks) {
  Tray& tray = MakeTray();
  auto open = tray.AddMenuItem("Open");
  auto openWith = tray.AddMenuItem("Open With");
  RunTray();
  WaitPublished(*openWith);

  Gate gate;
  std::atomic<int> opens{0};
  std::atomic<int> openWiths{0};
  Lane lane;
  auto first = lane.Attach(*open, [&] {
    ++opens;
    gate.Wait();
  });
  auto second = lane.Attach(*openWith, [&] { ++openWiths; });

  // Int32 data (one host family): the reply comes while the handler still waits at the gate.
  ASSERT_THAT(Client().Event(open->Id(), "clicked", /*stringData=*/false), IsOk());
  ASSERT_TRUE(Eventually([&] { return gate.Waiting() == 1; }));
  EXPECT_TRUE(lane.Busy());

  // While the lane is busy, clicks on both of its entries are dropped, through either method.
  ASSERT_THAT(Client().Event(open->Id(), "clicked", /*stringData=*/true), IsOk());
  auto idErrors = Client().EventGroup({openWith->Id()}, /*stringData=*/true);
  ASSERT_THAT(idErrors, IsOk());
  EXPECT_TRUE(idErrors->empty());
  ASSERT_THAT(Client().GetLayout(0, 0), IsOk());  // the loop has handled both clicks by now
  gate.Open();
  ASSERT_TRUE(Eventually([&] { return !lane.Busy(); }));
  EXPECT_EQ(opens.load(), 1);
  EXPECT_EQ(openWiths.load(), 0);

  // Free again: EventGroup with string data reaches the handler exactly once.
  idErrors = Client().EventGroup({openWith->Id(), 31337}, /*stringData=*/true);
  ASSERT_THAT(idErrors, IsOk());
  EXPECT_EQ(*idErrors, (std::vector<std::int32_t>{31337}));
  ASSERT_TRUE(Eventually([&] { return openWiths.load() == 1; }));
  ASSERT_TRUE(Eventually([&] { return !lane.Busy(); }));
  EXPECT_EQ(openWiths.load(), 1);

  // Other events and unknown ids trigger nothing.
  ASSERT_THAT(Client().Event(openWith->Id(), "hovered"), IsOk());
  EXPECT_FALSE(Client().Event(31337, "clicked"));
  EXPECT_FALSE(Client().EventGroup({31337}));
  ASSERT_THAT(Client().GetLayout(0, 0), IsOk());
  EXPECT_EQ(openWiths.load(), 1);
}

TEST_F(TrayOnBus, ClicksWithoutHandlerOrAfterDetachOrRemoveTriggerNothing) {
  Tray& tray = MakeTray();
  auto plain = tray.AddMenuItem("Plain");
  auto gone = tray.AddMenuItem("Gone");
  RunTray();
  WaitPublished(*gone);
  std::atomic<int> clicks{0};
  Lane lane;
  auto onPlain = lane.Attach(*plain, [&] { ++clicks; });
  auto onGone = lane.Attach(*gone, [&] { ++clicks; });

  onPlain.Detach();
  ASSERT_THAT(Client().Event(plain->Id(), "clicked"), IsOk());

  const std::int32_t goneId = gone->Id();
  gone->Remove();
  EXPECT_FALSE(onGone.Attached());
  // Before and after the removal is published, a click on the old id is accepted and does nothing.
  ASSERT_THAT(Client().Event(goneId, "clicked"), IsOk());
  ASSERT_TRUE(Eventually([&] {
    auto menu = Client().GetLayout(0, -1);
    return menu && menu->Find(goneId) == nullptr;
  }));
  ASSERT_THAT(Client().Event(goneId, "clicked"), IsOk());
  ASSERT_THAT(Client().GetLayout(0, 0), IsOk());
  EXPECT_FALSE(lane.Busy());
  EXPECT_EQ(clicks.load(), 0);
}

TEST_F(TrayOnBus, CheckboxClickKeepsStateAndResendsIt) {
  Tray& tray = MakeTray();
  auto box = tray.AddMenuItemCheckbox("Enabled", "", false);
  RunTray();
  WaitPublished(*box);
  ASSERT_THAT(Client().StartMirror(), IsOk());
  Lane lane;
  std::atomic<int> clicks{0};
  auto sub = lane.Attach(*box, [&] { ++clicks; });
  ASSERT_THAT(Client().Event(box->Id(), "clicked"), IsOk());
  ASSERT_TRUE(Eventually([&] { return clicks.load() == 1; }));
  EXPECT_FALSE(box->Checked());
  ASSERT_TRUE(Eventually([&] {
    for (const auto& signal : Client().Signals()) {
      for (const auto& [id, props] : signal.updated) {
        if (id == box->Id() && props.contains("toggle-state") && props.at("toggle-state").number == 0) return true;
      }
    }
    return false;
  }));
}

TEST_F(TrayOnBus, CheckboxClickDuringAHeldRebuildResendsOnlyTheToggleState) {
  Tray& tray = MakeTray();
  auto box = tray.AddMenuItemCheckbox("Enabled", "", true);
  auto resources = tray.AddMenuItem("Resources");
  resources->AddSubMenuItem("db1");
  RunTray();
  WaitPublished(*resources);
  ASSERT_THAT(Client().StartMirror(), IsOk());

  auto hold = tray.HoldUpdates();
  auto held = resources->AddSubMenuItem("db2");
  ASSERT_THAT(Client().Event(box->Id(), "clicked"), IsOk());
  ASSERT_TRUE(Eventually([&] {
    for (const auto& signal : Client().Signals()) {
      for (const auto& [id, props] : signal.updated) {
        if (id == box->Id() && props.contains("toggle-state") && props.at("toggle-state").number == 1) return true;
      }
    }
    return false;
  }));
  auto menu = Client().GetLayout(0, -1);
  ASSERT_THAT(menu, IsOk());
  EXPECT_EQ(menu->FindPath("Resources/db2"), nullptr) << "the held rebuild went out with the toggle state";
  EXPECT_EQ(CountSignals("LayoutUpdated"), 0u);

  hold.Release();
  EXPECT_TRUE(Client().WaitUntil([&](const host::Menu& m) { return m.FindPath("Resources/db2") != nullptr; }, 20s));
}

// Publishing

TEST_F(TrayOnBus, KeptIdChangesGoOutAsPropertyUpdatesAndSubMenuChangesNameTheirParent) {
  Tray& tray = MakeTray();
  auto status = tray.AddMenuItem("Not connected");
  auto resources = tray.AddMenuItem("Resources");
  resources->AddSubMenuItem("db1");
  RunTray();
  WaitPublished(*resources);
  ASSERT_THAT(Client().StartMirror(), IsOk());

  status->SetTitle("Connected");
  status->Disable();
  ASSERT_TRUE(Client().WaitUntil(
      [&](const host::Menu& m) {
        const host::Entry* e = m.Find(status->Id());
        return e && e->Label() == "Connected" && !e->Enabled();
      },
      20s));
  EXPECT_EQ(CountSignals("LayoutUpdated"), 0u);

  auto db2 = resources->AddSubMenuItem("db2");
  ASSERT_TRUE(Client().WaitUntil([&](const host::Menu& m) { return m.FindPath("Resources/db2") != nullptr; }, 20s));
  std::vector<std::int32_t> parents;
  for (const auto& signal : Client().Signals()) {
    if (signal.name == "LayoutUpdated") parents.push_back(signal.parent);
  }
  EXPECT_EQ(parents, (std::vector<std::int32_t>{resources->Id()}));

  // No change, no signal: same title, hidden twice, unchanged flags.
  const auto before = Client().Signals().size();
  status->SetTitle("Connected");
  status->Disable();
  db2->Hide();
  ASSERT_TRUE(Client().WaitUntil([&](const host::Menu& m) { return !m.FindPath("Resources/db2")->Visible(); }, 20s));
  const auto afterHide = Client().Signals().size();
  EXPECT_EQ(afterHide, before + 1);
  db2->Hide();
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(Client().Signals().size(), afterHide);
}

TEST_F(TrayOnBus, BecomingASubMenuGivesTheEntryANewId) {
  Tray& tray = MakeTray();
  auto entry = tray.AddMenuItem("Organization");
  RunTray();
  WaitPublished(*entry);
  const std::int32_t before = entry->Id();
  entry->AddSubMenuItem("Acme");
  EXPECT_NE(entry->Id(), before);
  WaitPublished(*entry);
  auto menu = Client().GetLayout(0, -1);
  ASSERT_THAT(menu, IsOk());
  EXPECT_EQ(menu->Find(before), nullptr);
  EXPECT_EQ(menu->Find(entry->Id())->props.at("children-display").text, "submenu");
}

TEST_F(TrayOnBus, RebuildingThreeThousandEntriesSendsOneLayoutUpdate) {
  Tray& tray = MakeTray();
  auto resources = tray.AddMenuItem("Resources");
  const auto icon = std::make_shared<const std::vector<std::uint8_t>>(SolidPng(16, 16, 0, 128, 0, 255));
  std::vector<std::shared_ptr<MenuItem>> entries;
  const auto build = [&](const std::string& prefix) {
    for (int i = 0; i < 3000; ++i) {
      entries.push_back(resources->AddSubMenuItem(prefix + std::to_string(i)));
      entries.back()->SetIcon(icon);
    }
  };
  build("Resource ");
  RunTray();
  WaitPublished(*entries.back());
  ASSERT_THAT(Client().StartMirror(), IsOk());
  EXPECT_EQ(Client().Mirror().entries.size(), 3002u);

  {
    auto hold = tray.HoldUpdates();
    for (auto& entry : entries) entry->Remove();
    entries.clear();
    build("Again ");
  }
  ASSERT_TRUE(Client().WaitUntil(
      [&](const host::Menu& m) { return m.FindPath("Resources/Again 2999") != nullptr && m.entries.size() == 3002u; },
      60s));
  const auto signals = Client().Signals();
  ASSERT_EQ(signals.size(), 1u);
  EXPECT_EQ(signals[0].name, "LayoutUpdated");
  EXPECT_EQ(signals[0].parent, resources->Id());
}

TEST_F(TrayOnBus, ManyThreadsMutateWhileAHostReadsTheLayout) {
  Tray& tray = MakeTray();
  constexpr int kThreads = 4;
  std::vector<std::shared_ptr<MenuItem>> parents;
  for (int t = 0; t < kThreads; ++t) parents.push_back(tray.AddMenuItem("Group " + std::to_string(t)));
  RunTray();
  WaitPublished(*parents.back());

  std::atomic<bool> done{false};
  std::atomic<int> reads{0};
  std::jthread reader([&](std::stop_token stop) {
    while (!done.load() && !stop.stop_requested()) {
      auto menu = Client().GetLayout(0, -1);
      ASSERT_THAT(menu, IsOk());
      ++reads;
    }
  });
  std::vector<std::vector<std::shared_ptr<MenuItem>>> kept(kThreads);
  {
    std::vector<std::jthread> writers;
    for (int t = 0; t < kThreads; ++t) {
      writers.emplace_back([&, t] {
        std::mt19937 random(static_cast<unsigned>(t));
        auto& mine = kept[static_cast<std::size_t>(t)];
        for (int step = 0; step < 1500; ++step) {
          const int op = static_cast<int>(random() % 6);
          if (op <= 1 || mine.empty()) {
            mine.push_back(parents[static_cast<std::size_t>(t)]->AddSubMenuItem("item " + std::to_string(step)));
          } else if (op == 2) {
            const std::size_t at = random() % mine.size();
            mine[at]->Remove();
            mine.erase(mine.begin() + static_cast<std::ptrdiff_t>(at));
          } else if (op == 3) {
            mine[random() % mine.size()]->SetTitle("renamed " + std::to_string(step));
          } else if (op == 4) {
            mine[random() % mine.size()]->Hide();
          } else {
            tray.SetTooltip("step " + std::to_string(step));
          }
        }
      });
    }
  }
  ASSERT_TRUE(Eventually([&] { return reads.load() > 3; }));
  done = true;
  reader.join();

  // The host ends up with exactly the entries each thread kept, with their last titles.
  ASSERT_TRUE(Eventually([&] {
    auto menu = Client().GetLayout(0, -1);
    if (!menu) return false;
    for (int t = 0; t < kThreads; ++t) {
      const host::Entry* group = menu->Find(parents[static_cast<std::size_t>(t)]->Id());
      if (group == nullptr) return false;
      const auto& mine = kept[static_cast<std::size_t>(t)];
      if (group->children.size() != mine.size()) return false;
      for (std::size_t i = 0; i < mine.size(); ++i) {
        const host::Entry* entry = menu->Find(group->children[i]);
        if (entry == nullptr || group->children[i] != mine[i]->Id() || entry->Label() != mine[i]->Title() ||
            entry->Visible() == mine[i]->Hidden()) {
          return false;
        }
      }
    }
    return true;
  }));
}

TEST_F(TrayOnBus, ProgramSentClickWaitsUntilTheLaneTakesIt) {
  Tray& tray = MakeTray();
  auto vpn = tray.AddMenuItemCheckbox("Click here to connect", "", false);
  auto about = tray.AddMenuItem("About");
  RunTray();
  WaitPublished(*about);

  Gate gate;
  std::atomic<int> vpnClicks{0};
  Lane lane;
  auto onAbout = lane.Attach(*about, [&] { gate.Wait(); });
  auto onVpn = lane.Attach(*vpn, [&] { ++vpnClicks; });
  ASSERT_THAT(Client().Event(about->Id(), "clicked"), IsOk());
  ASSERT_TRUE(Eventually([&] { return gate.Waiting() == 1; }));

  std::atomic<bool> taken{false};
  std::atomic<bool> returned{false};
  // The sender is stopped (and so never hangs the test) if the click is not taken in time.
  std::jthread sender([&](std::stop_token stop) {
    taken = vpn->Click(stop);
    returned = true;
  });
  std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(returned.load());
  EXPECT_EQ(vpnClicks.load(), 0);
  gate.Open();
  ASSERT_TRUE(Eventually([&] { return returned.load(); }));
  EXPECT_TRUE(taken.load());
  ASSERT_TRUE(Eventually([&] { return vpnClicks.load() == 1; }));
}

// Hosts that cache layouts, and sub-menus sent on demand

// A host of its own connection: the tray tells hosts apart by their connection.
struct SecondHost {
  explicit SecondHost(const std::string& address, const std::string& service) {
    auto connected = host::HostBus::Connect(address);
    EXPECT_THAT(connected, IsOk());
    bus = std::move(*connected);
    client = std::make_unique<host::ItemClient>(*bus, service, host::ItemClient::Following::kSignalsOnly);
  }
  std::unique_ptr<host::HostBus> bus;
  std::unique_ptr<host::ItemClient> client;
};

TEST_F(TrayOnBus, AboutToShowTellsEachHostWhetherItsCopyOfASubMenuIsStale) {
  Tray& tray = MakeTray();
  auto org = tray.AddMenuItem("Organization");
  auto acme = org->AddSubMenuItem("acme");
  auto logOut = acme->AddSubMenuItem("Log out");
  auto resources = tray.AddMenuItem("Resources");
  resources->AddSubMenuItem("db1");
  auto about = tray.AddMenuItem("About");
  RunTray();
  const std::string name = WaitForName();
  SecondHost first(desktop_->Address(), name);
  SecondHost second(desktop_->Address(), name);
  host::ItemClient& a = *first.client;
  host::ItemClient& b = *second.client;
  ASSERT_TRUE(Eventually([&] { return a.GetProperty(about->Id(), "label").has_value(); }));
  const auto stale = [&](host::ItemClient& host, const std::shared_ptr<MenuItem>& item) {
    auto answer = host.AboutToShow(item ? item->Id() : 0);
    EXPECT_THAT(answer, IsOk());
    return answer && *answer;
  };

  // Never fetched: stale. Fetched whole: current, for that host only. An entry without a sub-menu
  // never is.
  EXPECT_TRUE(stale(a, acme));
  ASSERT_THAT(a.GetLayout(0, -1), IsOk());
  for (const auto& item : {std::shared_ptr<MenuItem>(), org, acme, resources, about}) EXPECT_FALSE(stale(a, item));
  EXPECT_TRUE(stale(b, org));

  // A label inside acme changes: acme is stale, the sub-menus around it are not.
  logOut->SetTitle("Sign out");
  ASSERT_TRUE(Eventually([&] {
    auto label = a.GetProperty(logOut->Id(), "label");
    return label && label->text == "Sign out";
  }));
  EXPECT_TRUE(stale(a, acme));
  EXPECT_FALSE(stale(a, org));
  EXPECT_FALSE(stale(a, resources));
  // Fetching the node alone is no fetch of its entries; one level is.
  ASSERT_THAT(a.GetLayout(acme->Id(), 0), IsOk());
  EXPECT_TRUE(stale(a, acme));
  ASSERT_THAT(a.GetLayout(acme->Id(), 1), IsOk());
  EXPECT_FALSE(stale(a, acme));

  // Entries added, and a sub-menu taken out: the group form says the same; an id never known is
  // an error, one removed lately is stale.
  resources->AddSubMenuItem("db2");
  const std::int32_t acmeId = acme->Id();
  acme->Remove();
  ASSERT_TRUE(Eventually([&] {
    auto gone = a.GetProperty(acmeId, "label");
    return !gone.has_value();
  }));
  auto group = a.AboutToShowGroup({0, org->Id(), acmeId, resources->Id(), about->Id(), 4242});
  ASSERT_THAT(group, IsOk());
  EXPECT_EQ(group->updatesNeeded, (std::vector<std::int32_t>{org->Id(), acmeId, resources->Id()}));
  EXPECT_EQ(group->idErrors, (std::vector<std::int32_t>{4242}));
  auto removed = a.AboutToShow(acmeId);
  ASSERT_THAT(removed, IsOk());
  EXPECT_TRUE(*removed);
  auto unknown = a.AboutToShow(4242);
  ASSERT_FALSE(unknown);
  EXPECT_THAT(unknown.error().Message(), ::testing::HasSubstr("InvalidArgs"));
}

TEST_F(TrayOnBus, AHostThatCachesLayoutsShowsCurrentSubMenusWhenReopened) {
  Tray& tray = MakeTray();
  auto org = tray.AddMenuItem("Organization");
  auto acme = org->AddSubMenuItem("acme");
  auto switchTo = acme->AddSubMenuItem("Switch to this org");
  acme->AddSubMenuItem("Log out");
  auto globex = org->AddSubMenuItem("globex");
  globex->AddSubMenuItem("Switch to this org");
  auto resources = tray.AddMenuItem("Resources");
  auto db1 = resources->AddSubMenuItem("db1");
  resources->AddSubMenuItem("db2");
  RunTray();
  const std::string name = WaitForName();
  auto connected = host::HostBus::Connect(desktop_->Address());
  ASSERT_THAT(connected, IsOk());
  host::CachingHost cached(**connected, name);
  ASSERT_TRUE(Eventually([&] { return cached.Start().has_value(); }));
  using Shown = std::vector<std::string>;
  EXPECT_EQ(cached.Show("Organization/acme").value(), (Shown{"Switch to this org", "Log out"}));
  EXPECT_EQ(cached.Show("Resources").value(), (Shown{"db1", "db2"}));

  // Connecting: acme and Resources change, their ids and the unchanged entries' ids stay.
  {
    auto hold = tray.HoldUpdates();
    switchTo->Remove();
    acme->AddSubMenuItem("Current organization");
    db1->Remove();
    resources->AddSubMenuItem("db3");
  }
  // The host ignores both signals: it fetched those sub-menus for AboutToShow and takes the
  // signals to be about that.
  ASSERT_TRUE(cached.WaitLayoutUpdated(acme->Id(), 20s));
  ASSERT_TRUE(cached.WaitLayoutUpdated(resources->Id(), 20s));
  EXPECT_EQ(cached.Show("Organization/acme").value(), (Shown{"Log out", "Current organization"}));
  EXPECT_EQ(cached.Show("Resources").value(), (Shown{"db2", "db3"}));
  // Nothing changed under globex: shown from the cache after its first fetch.
  EXPECT_EQ(cached.Show("Organization/globex").value(), (Shown{"Switch to this org"}));
  const int fetches = cached.Fetches();
  EXPECT_EQ(cached.Show("Organization/globex").value(), (Shown{"Switch to this org"}));
  EXPECT_EQ(cached.Fetches(), fetches);
}

TEST_F(TrayOnBus, OnDemandSubMenusSendTheirEntriesOnceAHostOpensThem) {
  Tray& tray = MakeTray();
  auto resources = tray.AddMenuItem("Resources");
  struct Group {
    std::shared_ptr<MenuItem> item;
    std::shared_ptr<MenuItem> first;
  };
  std::vector<Group> groups;
  for (const char* title : {"a – f", "g – m", "n – z"}) {
    auto group = resources->AddSubMenuItem(title);
    group->SetChildrenOnDemand();
    auto first = group->AddSubMenuItem(std::string(title, 1) + "1");
    group->AddSubMenuItem(std::string(title, 1) + "2");
    groups.push_back({group, first});
  }
  auto status = tray.AddMenuItem("Not connected");
  RunTray();
  const std::string name = WaitForName();
  SecondHost other(desktop_->Address(), name);
  host::ItemClient& host = *other.client;
  ASSERT_TRUE(Eventually([&] { return host.GetProperty(status->Id(), "label").has_value(); }));

  // Not opened: a sub-menu with a disabled stand-in for its entries (some hosts never open an empty
  // one), in a layout of any depth and in "all properties".
  auto layout = host.GetLayout(0, -1);
  ASSERT_THAT(layout, IsOk());
  for (const Group& group : groups) {
    const host::Entry* shown = layout->Find(group.item->Id());
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(shown->props.at("children-display").text, "submenu");
    ASSERT_EQ(shown->children.size(), 1u);
    const host::Entry* standIn = layout->Find(shown->children[0]);
    EXPECT_EQ(standIn->Label(), "\u2026");
    EXPECT_FALSE(standIn->Enabled());
    EXPECT_EQ(layout->Find(group.first->Id()), nullptr);
  }
  auto all = host.GetGroupProperties({});
  ASSERT_THAT(all, IsOk());
  EXPECT_EQ(all->size(), 1u + 1 + 3 + 1);

  // Changes inside sub-menus nobody opened send nothing: the next signal is the status change's.
  groups[0].first->SetTitle("a1 renamed");
  status->SetTitle("Connected");
  ASSERT_TRUE(Eventually([&] { return !host.Signals().empty(); }));
  ASSERT_TRUE(Eventually([&] {
    auto label = host.GetProperty(status->Id(), "label");
    return label && label->text == "Connected";
  }));
  for (const auto& signal : host.Signals()) {
    EXPECT_EQ(signal.name, "ItemsPropertiesUpdated");
    for (const auto& [id, props] : signal.updated) EXPECT_EQ(id, status->Id());
  }

  // Opened by AboutToShow, AboutToShowGroup or the "opened" event: the host is told to fetch, and
  // then gets the entries.
  auto shown = host.AboutToShow(groups[0].item->Id());
  ASSERT_THAT(shown, IsOk());
  EXPECT_TRUE(*shown);
  auto group = host.AboutToShowGroup({groups[1].item->Id(), status->Id()});
  ASSERT_THAT(group, IsOk());
  EXPECT_EQ(group->updatesNeeded, (std::vector<std::int32_t>{groups[1].item->Id()}));
  ASSERT_THAT(host.Event(groups[2].item->Id(), "opened"), IsOk());
  layout = host.GetLayout(0, -1);
  ASSERT_THAT(layout, IsOk());
  for (const Group& g : groups) EXPECT_EQ(layout->Find(g.item->Id())->children.size(), 2u) << g.item->Title();
  EXPECT_EQ(layout->Find(groups[0].first->Id())->Label(), "a1 renamed");
  EXPECT_FALSE(host.AboutToShow(groups[0].item->Id()).value());

  // They stay sent: a change inside goes out, a rebuilt sub-menu is named in LayoutUpdated.
  groups[0].first->Remove();
  groups[0].item->AddSubMenuItem("a3");
  ASSERT_TRUE(Eventually([&] {
    const auto signals = host.Signals();
    return std::any_of(signals.begin(), signals.end(), [&](const host::MenuSignal& signal) {
      return signal.name == "LayoutUpdated" && signal.parent == groups[0].item->Id();
    });
  }));
  EXPECT_TRUE(host.AboutToShow(groups[0].item->Id()).value());
}

// Hosts built on the GTK menu library ask AboutToShowGroup or send EventGroup "opened" without
// using the answer, and fetch again only on LayoutUpdated: the first opening names the sub-menu in
// one, and a fetch then brings its entries. A later opening sends nothing.
TEST_F(TrayOnBus, AnOnDemandSubMenuOpenedByGroupCallsIsAnnouncedOnce) {
  Tray& tray = MakeTray();
  auto resources = tray.AddMenuItem("Resources");
  std::vector<std::shared_ptr<MenuItem>> groups;
  for (const char* title : {"a – m", "n – z"}) {
    auto group = resources->AddSubMenuItem(title);
    group->SetChildrenOnDemand();
    group->AddSubMenuItem(std::string(title, 1) + "1");
    groups.push_back(group);
  }
  RunTray();
  const std::string name = WaitForName();
  SecondHost other(desktop_->Address(), name);
  host::ItemClient& host = *other.client;
  ASSERT_TRUE(Eventually([&] { return host.GetLayout(0, -1).has_value(); }));
  const auto announced = [&](std::int32_t id) {
    const auto signals = host.Signals();
    return std::count_if(signals.begin(), signals.end(), [&](const host::MenuSignal& signal) {
      return signal.name == "LayoutUpdated" && signal.parent == id;
    });
  };

  ASSERT_THAT(host.AboutToShowGroup({groups[0]->Id()}), IsOk());
  ASSERT_THAT(host.EventGroup({groups[1]->Id()}, false, "opened"), IsOk());
  ASSERT_TRUE(Eventually([&] { return announced(groups[0]->Id()) == 1 && announced(groups[1]->Id()) == 1; }));
  for (const auto& group : groups) {
    auto layout = host.GetLayout(group->Id(), -1);
    ASSERT_THAT(layout, IsOk());
    EXPECT_EQ(layout->Find(group->Id())->children.size(), 1u);
    EXPECT_NE(layout->Find(layout->Find(group->Id())->children[0])->Label(), "\u2026");
  }

  ASSERT_THAT(host.AboutToShowGroup({groups[0]->Id(), groups[1]->Id()}), IsOk());
  ASSERT_THAT(host.EventGroup({groups[0]->Id()}, false, "opened"), IsOk());
  ASSERT_THAT(host.GetLayout(0, 0), IsOk());  // a round trip after the calls above
  EXPECT_EQ(announced(groups[0]->Id()), 1);
  EXPECT_EQ(announced(groups[1]->Id()), 1);
}

TEST_F(TrayOnBus, HostsThatFetchTheWholeMenuOrOneLevelAtATimeReachOnDemandEntries) {
  Tray& tray = MakeTray();
  auto resources = tray.AddMenuItem("Resources");
  auto group = resources->AddSubMenuItem("db1 – db2");
  group->SetChildrenOnDemand();
  group->AddSubMenuItem("db1");
  group->AddSubMenuItem("db2");
  RunTray();
  const std::string name = WaitForName();

  // The whole menu at once: the group comes without its entries until AboutToShow says to fetch.
  host::ItemClient& whole = Client();
  ASSERT_THAT(whole.StartMirror(), IsOk());
  EXPECT_EQ(whole.Mirror().FindPath("Resources/db1 – db2")->children.size(), 1u);
  EXPECT_EQ(whole.Mirror().FindPath("Resources/db1 – db2/db1"), nullptr);
  auto update = whole.AboutToShow(group->Id());
  ASSERT_THAT(update, IsOk());
  ASSERT_TRUE(*update);
  ASSERT_THAT(whole.StartMirror(), IsOk());
  EXPECT_NE(whole.Mirror().FindPath("Resources/db1 – db2/db2"), nullptr);

  // One level at a time, asking AboutToShow as it opens each.
  auto connected = host::HostBus::Connect(desktop_->Address());
  ASSERT_THAT(connected, IsOk());
  host::CachingHost cached(**connected, name);
  ASSERT_TRUE(Eventually([&] { return cached.Start().has_value(); }));
  EXPECT_EQ(cached.Show("Resources/db1 – db2").value(), (std::vector<std::string>{"db1", "db2"}));
}

// A host may size a sub-menu when it opens: the entries of the on-demand sub-menus inside an opened
// one go out with it when together they are few, so that each opens with what it shows.
TEST_F(TrayOnBus, AnOpeningSendsAheadTheFewEntriesOfTheOnDemandSubMenusInsideIt) {
  Tray& tray = MakeTray();
  auto resources = tray.AddMenuItem("Resources");
  const auto onDemand = [](MenuItem& parent, const std::string& title) {
    auto group = parent.AddSubMenuItem(title);
    group->SetChildrenOnDemand();
    return group;
  };
  auto small = onDemand(*resources, "a – m");
  auto first = onDemand(*small, "a – f");
  auto a1 = first->AddSubMenuItem("a1");
  onDemand(*small, "g – m")->AddSubMenuItem("g1");
  auto large = onDemand(*resources, "n – z");
  auto crowded = onDemand(*large, "n – z");
  std::shared_ptr<MenuItem> last;
  for (int i = 0; i < 201; ++i) last = crowded->AddSubMenuItem("n" + std::to_string(i));
  RunTray();
  const std::string name = WaitForName();
  SecondHost other(desktop_->Address(), name);
  host::ItemClient& host = *other.client;
  const auto entries = [&](const std::shared_ptr<MenuItem>& item) -> std::size_t {
    auto layout = host.GetLayout(0, -1);
    if (!layout || layout->Find(item->Id()) == nullptr) return 0;
    const host::Entry& shown = *layout->Find(item->Id());
    return shown.children.size() == 1 && layout->Find(shown.children[0])->Label() == "\u2026" ? 0
                                                                                              : shown.children.size();
  };
  ASSERT_TRUE(Eventually([&] { return host.GetLayout(0, -1).has_value(); }));
  EXPECT_EQ(entries(small), 0u);

  // Resources opens: the groups inside it get their entries (three), theirs wait.
  EXPECT_TRUE(host.AboutToShow(resources->Id()).value());
  EXPECT_EQ(entries(small), 2u);
  EXPECT_EQ(entries(large), 1u);
  EXPECT_EQ(entries(first), 0u);
  // "a – m" opens: the two groups inside hold two entries, sent with it.
  EXPECT_TRUE(host.AboutToShow(small->Id()).value());
  EXPECT_EQ(entries(first), 1u);
  EXPECT_NE(host.GetLayout(0, -1)->Find(a1->Id()), nullptr);
  // "n – z" opens: the group inside holds too many to send ahead; it gets them when it opens.
  EXPECT_FALSE(host.AboutToShow(large->Id()).value());
  EXPECT_EQ(entries(crowded), 0u);
  EXPECT_TRUE(host.AboutToShow(crowded->Id()).value());
  EXPECT_EQ(entries(crowded), 201u);
}

// One desktop's host fetches the whole menu again each time a sub-menu opens and rebuilds every
// sub-menu whose children-display the reply brings, closing it if open. It names the properties it
// wants: it gets a sub-menu's kind the first time only (and any property from GetGroupProperties),
// while a host that asks for all gets everything each time.
TEST_F(TrayOnBus, AHostThatNamesThePropertiesItWantsGetsEachSubMenuKindOnce) {
  Tray& tray = MakeTray();
  auto resources = tray.AddMenuItem("Resources");
  auto group = resources->AddSubMenuItem("db1 – db2");
  group->SetChildrenOnDemand();
  group->AddSubMenuItem("db1");
  auto db2 = group->AddSubMenuItem("db2");
  RunTray();
  const std::string name = WaitForName();
  const std::vector<std::string> named{"type", "children-display"};
  SecondHost naming(desktop_->Address(), name);
  SecondHost asking(desktop_->Address(), name);
  SecondHost later(desktop_->Address(), name);
  const auto kind = [](const Result<host::Menu>& menu, std::int32_t id) -> std::string {
    const host::Entry* entry = menu->Find(id);
    if (entry == nullptr) return "missing";
    auto it = entry->props.find("children-display");
    return it == entry->props.end() ? "" : it->second.text;
  };

  auto first = naming.client->GetLayout(0, -1, named);
  ASSERT_THAT(first, IsOk());
  EXPECT_EQ(kind(first, 0), "submenu");
  EXPECT_EQ(kind(first, resources->Id()), "submenu");
  EXPECT_EQ(kind(first, group->Id()), "submenu");

  // The group opens: the fetch that follows brings its entries, and the kinds it holds stay out.
  ASSERT_THAT(naming.client->Event(group->Id(), "opened"), IsOk());
  ASSERT_TRUE(naming.client->AboutToShow(group->Id()).value());
  auto opened = naming.client->GetLayout(0, -1, named);
  ASSERT_THAT(opened, IsOk());
  EXPECT_NE(opened->Find(db2->Id()), nullptr);
  EXPECT_EQ(kind(opened, 0), "submenu");
  EXPECT_EQ(kind(opened, resources->Id()), "");
  EXPECT_EQ(kind(opened, group->Id()), "");
  auto props = naming.client->GetGroupProperties({group->Id()});
  ASSERT_THAT(props, IsOk());
  ASSERT_EQ(props->size(), 1u);
  EXPECT_EQ(props->front().second.at("children-display").text, "submenu");

  // A sub-menu new to the host comes with its kind; every host holds its own.
  auto exits = tray.AddMenuItem("Exit nodes");
  exits->AddSubMenuItem("none");
  ASSERT_TRUE(Eventually([&] {
    auto menu = naming.client->GetLayout(0, -1, named);
    return menu && menu->Find(exits->Id()) != nullptr;
  }));
  auto grown = naming.client->GetLayout(0, -1, named);
  ASSERT_THAT(grown, IsOk());
  EXPECT_EQ(kind(grown, resources->Id()), "");
  auto other = later.client->GetLayout(0, -1, named);
  ASSERT_THAT(other, IsOk());
  EXPECT_EQ(kind(other, resources->Id()), "submenu");
  EXPECT_EQ(kind(other, exits->Id()), "submenu");
  for (int i = 0; i < 2; ++i) {
    auto all = asking.client->GetLayout(0, -1);
    ASSERT_THAT(all, IsOk());
    EXPECT_EQ(kind(all, resources->Id()), "submenu");
    EXPECT_EQ(kind(all, group->Id()), "submenu");
    EXPECT_EQ(kind(all, exits->Id()), "submenu");
  }
}

// Bus restarts

TEST_F(TrayOnBus, ItemAndMenuComeBackEachTimeTheBusRestartsAndClicksReachTheirHandlers) {
  StartWatcher();
  Tray& tray = MakeTray();
  auto resources = tray.AddMenuItem("Resources");
  auto db = resources->AddSubMenuItem("db1");
  tray.AddMenuItemCheckbox("Connected", "", true);
  std::atomic<int> clicks{0};
  Lane lane;
  auto onDb = lane.Attach(*db, [&] { ++clicks; });
  RunTray();
  ASSERT_TRUE(desktop_->WaitForItem());
  const std::string menu = desktop_->Dump();
  ASSERT_EQ(menu, "Resources\n  db1\nConnected [x]\n");

  for (int restart = 1; restart <= 2; ++restart) {
    // A client of the old item fails cleanly once the bus is gone.
    host::ItemClient old(desktop_->Host(), desktop_->Item().Service());
    ASSERT_THAT(desktop_->RestartBus(), IsOk());
    EXPECT_FALSE(old.GetLayout(0, -1));
    ASSERT_TRUE(desktop_->WaitForItem()) << "restart " << restart;
    EXPECT_EQ(desktop_->Dump(), menu) << "restart " << restart;
    ASSERT_TRUE(desktop_->Click(
        "Resources/db1", restart == 1 ? systray_testing::ClickVia::kEvent : systray_testing::ClickVia::kEventGroup));
    ASSERT_TRUE(Eventually([&] { return clicks.load() == restart; }));
  }
  // Changes after the restarts reach the host as before.
  db->SetTitle("db1 renamed");
  EXPECT_TRUE(desktop_->WaitMenu([](const host::Menu& m) { return m.FindPath("Resources/db1 renamed") != nullptr; }));
  EXPECT_TRUE(desktop_->TrayLogged("tray lost its bus connection"));
  EXPECT_TRUE(Eventually([&] { return tray_->Registered(); }));
}

TEST_F(TrayOnBus, WatcherChangesAreToldOncePerChangeIncludingABusRestart) {
  std::mutex mu;
  std::vector<bool> told;
  const auto toldNow = [&] {
    std::lock_guard lock(mu);
    return told;
  };
  Options options = desktop_->TrayOptions();
  options.watcherChanged = [&](bool present) {
    std::lock_guard lock(mu);
    told.push_back(present);
  };
  Tray tray(options);
  TrayRunner running(tray);
  using Told = std::vector<bool>;
  ASSERT_TRUE(Eventually([&] { return toldNow() == Told{false}; }));
  StartWatcher();
  ASSERT_TRUE(Eventually([&] { return toldNow() == (Told{false, true}); }));
  desktop_->StopWatcher();
  ASSERT_TRUE(Eventually([&] { return toldNow() == (Told{false, true, false}); }));
  StartWatcher();
  ASSERT_TRUE(Eventually([&] { return toldNow() == (Told{false, true, false, true}); }));
  // The registration with this watcher may still be on its way when the bus goes: the tray must
  // come back all the same.
  // The bus goes: the watcher is gone for the tray; the bus and its watcher come back.
  ASSERT_THAT(desktop_->RestartBus(), IsOk());
  ASSERT_TRUE(Eventually([&] {
    return toldNow() == (Told{false, true, false, true, false, true});
  })) << ::testing::PrintToString(toldNow());
  ASSERT_TRUE(Eventually([&] { return tray.Registered(); }));
  EXPECT_EQ(toldNow().size(), 6u);
}

// Hostile hosts: any program of the user may call the menu.

TEST_F(TrayOnBus, AFloodOfClicksOnThousandsOfEntriesIsRefusedOrRunsOnAFewWorkers) {
  Tray& tray = MakeTray();
  auto resources = tray.AddMenuItem("Resources");
  constexpr int kEntries = 3000;
  Gate gate;
  std::atomic<int> running{0};
  std::atomic<int> peak{0};
  std::vector<std::shared_ptr<MenuItem>> entries;
  std::vector<std::unique_ptr<Lane>> lanes;
  std::vector<ClickSubscription> subscriptions;
  std::vector<std::int32_t> ids;
  // A lane per entry, as the resource menu has: the lanes alone do not bound the threads.
  for (int i = 0; i < kEntries; ++i) {
    entries.push_back(resources->AddSubMenuItem("Resource " + std::to_string(i)));
    lanes.push_back(std::make_unique<Lane>());
    subscriptions.push_back(lanes.back()->Attach(*entries.back(), [&] {
      const int now = ++running;
      int seen = peak.load();
      while (now > seen && !peak.compare_exchange_weak(seen, now)) {
      }
      gate.Wait();
      --running;
    }));
  }
  RunTray();
  WaitPublished(*entries.back());
  for (const auto& entry : entries) ids.push_back(entry->Id());

  // All in one call: more events than a host sends at once; refused, nothing runs.
  auto all = Client().EventGroup(ids);
  ASSERT_FALSE(all);
  EXPECT_THAT(all.error().Message(), ::testing::HasSubstr("LimitsExceeded"));
  EXPECT_TRUE(desktop_->TrayLogged("refused EventGroup asking for more than 256 events"));
  ASSERT_THAT(Client().GetLayout(0, 0), IsOk());
  EXPECT_EQ(running.load(), 0);

  // In calls within the limit: the click workers take what they can, the rest is dropped with one
  // line per call.
  int calls = 0;
  for (std::size_t at = 0; at < ids.size(); at += 250, ++calls) {
    const std::vector<std::int32_t> some(ids.begin() + static_cast<std::ptrdiff_t>(at),
                                         ids.begin() + static_cast<std::ptrdiff_t>(std::min(at + 250, ids.size())));
    auto idErrors = Client().EventGroup(some);
    ASSERT_THAT(idErrors, IsOk());
    EXPECT_TRUE(idErrors->empty());
  }
  ASSERT_TRUE(Eventually([&] { return gate.Waiting() == detail::kMaxClickWorkers; }));
  ASSERT_THAT(Client().GetLayout(0, 0), IsOk());  // every call's clicks are dispatched by now
  const auto log = desktop_->TrayLog();
  EXPECT_EQ(std::count_if(log.begin(), log.end(),
                          [](const std::string& line) { return line.starts_with("tray clicks dropped: "); }),
            calls);
  gate.Open();
  ASSERT_TRUE(Eventually([&] { return running.load() == 0 && !lanes.front()->Busy(); }));
  EXPECT_EQ(peak.load(), detail::kMaxClickWorkers);

  // The workers are free again: a click goes through.
  ASSERT_THAT(Client().Event(ids.back(), "clicked"), IsOk());
  EXPECT_TRUE(Eventually([&] { return gate.Waiting() == detail::kMaxClickWorkers + 1; }));
}

TEST_F(TrayOnBus, RepliesAnswerARepeatedIdOnceAndRefuseWhatIsBeyondTheLimits) {
  Options options = desktop_->TrayOptions();
  options.maxReplyBytes = 64 * 1024;
  Tray tray(options);
  auto iconic = tray.AddMenuItem("Iconic");
  iconic->SetIcon(SolidPng(16, 16, 0, 128, 0, 255));
  // Titles this long make a whole-menu reply beyond the (here tightened) reply limit.
  std::vector<std::shared_ptr<MenuItem>> huge;
  for (int i = 0; i < 4; ++i) huge.push_back(tray.AddMenuItem(std::string(20000, 'x')));
  TrayRunner running(tray);
  ASSERT_TRUE(Eventually([&] { return !tray.BusName().empty(); }));
  host::ItemClient client(desktop_->Host(), tray.BusName());
  ASSERT_TRUE(Eventually([&] { return client.GetProperty(huge.back()->Id(), "label").has_value(); }));

  const std::vector<std::int32_t> repeated(60000, iconic->Id());
  auto once = client.GetGroupProperties(repeated);
  ASSERT_THAT(once, IsOk());
  ASSERT_EQ(once->size(), 1u);
  EXPECT_TRUE(once->front().second.contains("icon-data"));

  struct Case {
    const char* name;
    std::function<Status()> call;
    const char* logged;
  };
  std::vector<std::int32_t> tooMany(protocol::kMaxIdsPerCall + 1);
  std::iota(tooMany.begin(), tooMany.end(), 1);
  const auto groupProperties = [&](std::vector<std::int32_t> ids) {
    return [&client, ids]() -> Status {
      QUORVEL_RETURN_IF_ERROR(client.GetGroupProperties(ids, {"label"}));
      return {};
    };
  };
  const Case cases[] = {
      {"all properties", groupProperties({}), "refused GetGroupProperties asking for a reply over 65536 bytes"},
      {"too many ids", groupProperties(tooMany), "refused GetGroupProperties asking for 65537 ids"},
      {"the whole layout",
       [&]() -> Status {
         QUORVEL_RETURN_IF_ERROR(client.GetLayout(0, -1));
         return {};
       },
       "refused GetLayout asking for a reply over 65536 bytes"},
  };
  for (const Case& c : cases) {
    const Status refused = c.call();
    ASSERT_FALSE(refused) << c.name;
    EXPECT_THAT(refused.error().Message(), ::testing::HasSubstr("LimitsExceeded")) << c.name;
    EXPECT_TRUE(desktop_->TrayLogged(c.logged)) << c.name;
  }
  // Still on the bus and answering what fits.
  auto label = client.GetProperty(iconic->Id(), "label");
  ASSERT_THAT(label, IsOk());
  EXPECT_EQ(label->text, "Iconic");
  EXPECT_THAT(client.GetLayout(huge.front()->Id(), -1), IsOk());
}

TEST_F(TrayOnBus, PropertyUpdatesBeyondTheBoundOfAMessageGoOutSplit) {
  Options options = desktop_->TrayOptions();
  options.maxReplyBytes = 64 * 1024;
  Tray tray(options);
  std::vector<std::shared_ptr<MenuItem>> entries;
  for (int i = 0; i < 4; ++i) entries.push_back(tray.AddMenuItem("entry " + std::to_string(i)));
  TrayRunner running(tray);
  ASSERT_TRUE(desktop_->WaitForItem());
  host::ItemClient& client = desktop_->Item();

  // Four labels of 20 kB each: more than one message may carry.
  {
    auto hold = tray.HoldUpdates();
    for (auto& entry : entries) entry->SetTitle(std::string(20000, 'y'));
  }
  ASSERT_TRUE(client.WaitUntil(
      [&](const host::Menu& m) {
        return std::all_of(entries.begin(), entries.end(), [&](const auto& e) {
          const host::Entry* shown = m.Find(e->Id());
          return shown != nullptr && shown->Label().size() == 20000;
        });
      },
      20s));
  const auto signals = client.Signals();
  EXPECT_EQ(signals.size(), 2u);
  for (const auto& signal : signals) EXPECT_EQ(signal.name, "ItemsPropertiesUpdated");

  // One entry alone beyond the bound cannot go out: logged, the rest still does.
  entries[0]->SetTitle(std::string(70000, 'z'));
  entries[1]->SetTitle("short again");
  ASSERT_TRUE(client.WaitUntil([&](const host::Menu& m) { return m.FindPath("short again") != nullptr; }, 20s));
  EXPECT_TRUE(desktop_->TrayLogged("tray menu property updates of 1 entries left out"));
}

}  // namespace
}  // namespace quorvel::systray
