// The tray's pieces without a bus: labels, pixmaps, the model and its diff, and click lanes.

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <set>
#include <thread>

#include "lib/systray/click_state.h"
#include "lib/systray/entry_icon.h"
#include "lib/systray/host_views.h"
#include "lib/systray/model.h"
#include "lib/systray/pixmap.h"
#include "lib/systray/retired_ids.h"
#include "lib/systray/test_support.h"
#include "lib/systray/text.h"
#include "lib/systray/tray.h"
#include "lib/testsupport/status_matchers.h"

namespace quorvel::systray::detail {
namespace {

using ::quorvel::test::IsOk;
using systray_testing::Eventually;
using namespace std::chrono_literals;

// Checks menu text repair, PNG decoding and scaling, id allocation, separator hiding and snapshot
// diffing in Model, and the bounded RetiredIds and HostViews tables, all by calling them directly.
// The model tests follow a fixed cycle: Add, Update and Remove change the Model, Publish freezes
// it into a Snapshot, and Diff compares two snapshots to list property and layout changes. The
// second namespace builds a real Tray and attaches handlers through Lane::Attach. It calls Click
// from extra threads with stop tokens and polls with Eventually so that thread timing cannot fail
// a check. Handlers that must stay busy poll a flag with a 60-second limit, so a failed assertion
// cannot leave a lane occupied.
TEST(Labels, RepairInvalidUtf8AndEscapeUnderscores) {
  // Each byte that starts or continues a rejected sequence becomes its own U+FFFD (EF BF BD), so a
  // cut 2-byte tail gives two replacements and a 3-byte surrogate gives three; NUL is replaced as
  // well, and every underscore is doubled.
  const struct {
    std::string in;
    std::string label;
  } cases[] = {
      {"plain", "plain"},
      {"db_prod", "db__prod"},
      {"__", "____"},
      {"caf\xC3\xA9", "caf\xC3\xA9"},                            // valid two-byte
      {"cut \xE2\x82", "cut \xEF\xBF\xBD\xEF\xBF\xBD"},          // character cut in the middle
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},                  // overlong
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate
      {std::string("a\0b", 3),
       "a\xEF\xBF\xBD"
       "b"},                                                   // NUL
      {"\xF0\x9F\x94\x92 locked", "\xF0\x9F\x94\x92 locked"},  // four-byte
  };
  // The input is streamed after the check so that a failure names its case.
  for (const auto& c : cases) EXPECT_EQ(MenuLabel(c.in), c.label) << c.in;
}

TEST(Pixmaps, AllSizesArgbWithoutDarkFringes) {
  // Half-transparent white: downscaling must keep the colour white, not darken it.
  auto image = DecodePng(systray_testing::SolidPng(100, 100, 255, 255, 255, 128));
  ASSERT_THAT(image, IsOk());
  const auto pixmaps = MakePixmaps(*image);
  ASSERT_EQ(pixmaps.size(), 8u);  // up to 96 px: no larger size from a 100 px image
  for (const auto& pixmap : pixmaps) {
    // Each pixel is four bytes with alpha first; the check covers alpha and two of the colour
    // bytes, which must stay 255 rather than being pulled toward black by the transparent edge.
    for (std::size_t i = 0; i < pixmap.argb.size(); i += 4) {
      ASSERT_EQ(pixmap.argb[i], 128);
      ASSERT_EQ(pixmap.argb[i + 1], 255);
      ASSERT_EQ(pixmap.argb[i + 3], 255);
    }
  }
  // A bare PNG signature prefix and an empty buffer both fail to decode.
  EXPECT_FALSE(DecodePng(std::vector<std::uint8_t>{0x89, 'P', 'N', 'G'}));
  EXPECT_FALSE(DecodePng({}));

  // A small image still gives every size up to 64 px, upscaled, and none larger.
  auto small = DecodePng(systray_testing::SolidPng(16, 16, 0, 0, 0, 255));
  ASSERT_THAT(small, IsOk());
  std::vector<int> sizes;
  for (const auto& pixmap : MakePixmaps(*small)) sizes.push_back(pixmap.width);
  // The 100 px source gave 8 sizes up to 96, but this 16 px source stops at 64, so the largest
  // size offered depends on the source.
  EXPECT_EQ(sizes, (std::vector<int>{16, 22, 24, 32, 44, 48, 64}));
}

TEST(EntryIcons, LargeImagesAreScaledDownOnceAndSmallOnesGoAsGiven) {
  // Wider than high, half-transparent green: scaled to 16 px along the longer side, colour kept.
  const auto large = systray_testing::SolidPng(256, 128, 0, 200, 0, 128);
  // Png is pointer-like: it tests true when an icon was produced, can be null, and is dereferenced
  // to get the encoded bytes.
  const Png icon = EntryIcon(large);
  ASSERT_TRUE(icon);
  auto decoded = DecodePng(*icon);
  ASSERT_THAT(decoded, IsOk());
  // The longer side 256 maps to 16, a factor of 1/16, so the height 128 becomes 8 and the 2:1
  // shape is kept.
  EXPECT_EQ(decoded->width, 16);
  EXPECT_EQ(decoded->height, 8);
  // The first pixel keeps green 200 at alpha 128, so the colour is not premultiplied or darkened
  // by scaling.
  EXPECT_EQ(std::vector<int>(decoded->rgba.begin(), decoded->rgba.begin() + 4), (std::vector<int>{0, 200, 0, 128}));
  // The same image from another buffer shares the result.
  EXPECT_EQ(EntryIcon(std::make_shared<const std::vector<std::uint8_t>>(large)), icon);

  const auto small = std::make_shared<const std::vector<std::uint8_t>>(systray_testing::SolidPng(16, 16, 1, 2, 3, 255));
  // An image already 16 px is returned byte for byte; an undecodable buffer is also passed through
  // instead of being rejected.
  EXPECT_EQ(*EntryIcon(small), *small);
  const auto garbage = std::make_shared<const std::vector<std::uint8_t>>(std::vector<std::uint8_t>{1, 2, 3});
  EXPECT_EQ(*EntryIcon(garbage), *garbage);
  // Only the empty span yields no icon at all.
  EXPECT_EQ(EntryIcon(std::span<const std::uint8_t>()), nullptr);
}

// Each test gets a fresh Model that holds a shared Waker, so ids start again from 1.
class ModelTest : public ::testing::Test {
 protected:
  std::shared_ptr<Waker> waker_ = std::make_shared<Waker>();
  Model model_{waker_};
};

TEST_F(ModelTest, IdsWrapSkippingLiveAndRecentlyRemovedIds) {
  auto low = model_.Add(nullptr, Kind::kItem, "low", "", false);          // id 1
  auto removed = model_.Add(nullptr, Kind::kItem, "removed", "", false);  // id 2
  model_.Remove(*removed);
  // The counter is set to INT32_MAX, so the next Add takes the maximum and the one after it wraps;
  // the wrap skips 1, which is live, and 2, which was just removed, and lands on 3.
  model_.SetNextIdForTesting(std::numeric_limits<std::int32_t>::max());
  auto last = model_.Add(nullptr, Kind::kItem, "last", "", false);
  auto wrapped = model_.Add(nullptr, Kind::kItem, "wrapped", "", false);
  EXPECT_EQ(last->id, std::numeric_limits<std::int32_t>::max());
  EXPECT_EQ(wrapped->id, 3);
  EXPECT_EQ(low->id, 1);
  // The removed id is still on the retired list, and that is what keeps it from being handed out
  // again.
  EXPECT_TRUE(model_.RecentlyRemoved(2));
}

TEST(RetiredIdsTest, RemembersRunsAndForgetsTheOldestFirst) {
  // The capacity counts single ids, not runs.
  RetiredIds ids(10);
  for (std::int32_t id = 100; id < 104; ++id) ids.Add(id);  // ascending: one run
  for (std::int32_t id = 9; id >= 5; --id) ids.Add(id);     // descending: one run
  ids.Add(50);
  // 100..103 and 5..9 each form one run and 50 stands alone: 3 runs holding 4 + 5 + 1 = 10 ids,
  // exactly the capacity.
  EXPECT_EQ(ids.Ranges(), 3u);
  EXPECT_EQ(ids.Size(), 10u);
  const struct {
    std::int32_t id;
    std::optional<std::int32_t> runEnd;
  } cases[] = {{99, std::nullopt}, {100, 103}, {103, 103}, {104, std::nullopt},
               {4, std::nullopt},  {5, 9},     {9, 9},     {50, 50},
               {51, std::nullopt}};
  // RunEnd gives the highest id of the run that holds the id, or nullopt when the id is not kept;
  // the run built in descending order still ends at 9.
  for (const auto& c : cases) EXPECT_EQ(ids.RunEnd(c.id), c.runEnd) << c.id;

  // Three more: the three oldest (100..102) are forgotten, the rest of their run stays.
  ids.Add(60);
  ids.Add(61);
  ids.Add(62);
  EXPECT_EQ(ids.Size(), 10u);
  EXPECT_FALSE(ids.Contains(102));
  EXPECT_TRUE(ids.Contains(103));
  EXPECT_EQ(ids.RunEnd(60), 62);
  // Twenty ascending ids overflow the capacity twice over, so only the last ten, 210..219, remain,
  // as one run.
  for (std::int32_t id = 200; id < 220; ++id) ids.Add(id);
  EXPECT_EQ(ids.Ranges(), 1u);
  EXPECT_FALSE(ids.Contains(62));
  EXPECT_TRUE(ids.Contains(210) && ids.Contains(219) && !ids.Contains(209));
}

TEST_F(ModelTest, RebuiltSubMenusKeepOrderAndTheirIdsAreNotHandedOutAgainAfterAWrap) {
  auto resources = model_.Add(nullptr, Kind::kItem, "Resources", "", false);
  std::vector<std::shared_ptr<Node>> entries;
  for (int i = 0; i < 10; ++i) {
    entries.push_back(model_.Add(resources.get(), Kind::kItem, "r" + std::to_string(i), "", false));
  }
  // Out of order, from both ends and the middle: the rest keeps its order.
  for (int i : {0, 9, 4, 5, 2}) model_.Remove(*entries[static_cast<std::size_t>(i)]);
  const auto added = model_.Add(resources.get(), Kind::kItem, "new", "", false);
  model_.Remove(*entries[7]);
  std::vector<std::int32_t> expected;
  for (int i : {1, 3, 6, 8}) expected.push_back(entries[static_cast<std::size_t>(i)]->id);
  expected.push_back(added->id);
  // Find looks a node up by id in the published Snapshot; its children vector lists ids in display
  // order.
  EXPECT_EQ(model_.Publish().Find(resources->id)->children, expected);

  // Wrapped ids skip every live and recently removed one.
  const std::int32_t firstRemoved = entries[0]->id;
  // A second wrap; the twelve ids allocated next must avoid the parent, every live entry and the
  // removed ones still retained.
  model_.SetNextIdForTesting(std::numeric_limits<std::int32_t>::max());
  model_.Add(nullptr, Kind::kItem, "last", "", false);
  std::set<std::int32_t> handedOut;
  for (int i = 0; i < 12; ++i) handedOut.insert(model_.Add(resources.get(), Kind::kItem, "w", "", false)->id);
  for (const auto& entry : entries) EXPECT_FALSE(handedOut.contains(entry->id)) << entry->id;
  EXPECT_FALSE(handedOut.contains(resources->id));
  EXPECT_FALSE(handedOut.contains(added->id));
  // The first removed id is still remembered after those twelve allocations.
  EXPECT_TRUE(model_.RecentlyRemoved(firstRemoved));
}

TEST_F(ModelTest, SeparatorsThatWouldLeadTrailOrDoubleAreNotShown) {
  auto leading = model_.Add(nullptr, Kind::kSeparator, "", "", false);
  auto a = model_.Add(nullptr, Kind::kItem, "a", "", false);
  auto middle = model_.Add(nullptr, Kind::kSeparator, "", "", false);
  auto hidden = model_.Add(nullptr, Kind::kItem, "hidden", "", false);
  // Update takes a mutator that returns whether it changed anything; exchange returns the previous
  // visibility, so the change is reported.
  model_.Update(*hidden, [](Node& n) { return std::exchange(n.visible, false); });
  auto doubled = model_.Add(nullptr, Kind::kSeparator, "", "", false);
  auto b = model_.Add(nullptr, Kind::kItem, "b", "", false);
  auto trailing = model_.Add(nullptr, Kind::kSeparator, "", "", false);
  // Separator visibility is worked out at Publish: with "hidden" invisible, middle and doubled
  // become adjacent, so only the first of the two shows.
  const Snapshot snapshot = model_.Publish();
  const auto shown = [&](const std::shared_ptr<Node>& n) { return snapshot.Find(n->id)->props.visible; };
  EXPECT_FALSE(shown(leading));
  EXPECT_TRUE(shown(middle));
  EXPECT_FALSE(shown(doubled));
  EXPECT_FALSE(shown(trailing));
  EXPECT_TRUE(shown(a) && shown(b));
}

TEST_F(ModelTest, DiffListsChangedAndRemovedKeysAndChangedParents) {
  auto parent = model_.Add(nullptr, Kind::kItem, "parent", "", false);
  auto child = model_.Add(parent.get(), Kind::kItem, "child", "", false);
  model_.Update(*child, [](Node& n) {
    n.icon = std::make_shared<const std::vector<std::uint8_t>>(std::vector<std::uint8_t>{1, 2, 3});
    return true;
  });
  const Snapshot before = model_.Publish();
  // Two publishes with no change between them diff to nothing, even with an icon set.
  EXPECT_FALSE(Diff(before, model_.Publish(), {}).Any());

  model_.Update(*child, [](Node& n) {
    n.icon.reset();
    n.label = "renamed";
    return true;
  });
  model_.Add(parent.get(), Kind::kItem, "second", "", false);
  // Adding "second" changes the parent's child list, which makes the parent a layout parent;
  // properties still holds only one entry, for child.
  const Changes changes = Diff(before, model_.Publish(), {});
  ASSERT_EQ(changes.properties.size(), 1u);
  EXPECT_EQ(changes.properties[0].id, child->id);
  // The changed label is reported under updated and the cleared icon under removed, each as a
  // KeySet made from a single key.
  EXPECT_EQ(changes.properties[0].updated, static_cast<KeySet>(kLabel));
  EXPECT_EQ(changes.properties[0].removed, static_cast<KeySet>(kIconData));
  EXPECT_EQ(changes.layoutParents, (std::vector<std::int32_t>{parent->id}));
}

TEST_F(ModelTest, EntriesOfAnOnDemandSubMenuSendNothingUntilItIsOpened) {
  auto group = model_.Add(nullptr, Kind::kItem, "group", "", false);
  auto child = model_.Add(group.get(), Kind::kItem, "child", "", false);
  model_.SetChildrenOnDemand(*group);
  const Snapshot before = model_.Publish();
  model_.Update(*child, [](Node& n) {
    n.label = "renamed";
    return true;
  });
  model_.Add(group.get(), Kind::kItem, "second", "", false);
  const Snapshot after = model_.Publish();
  // With an empty fourth argument the submenu counts as never opened, so neither the rename nor
  // the add under group is reported.
  EXPECT_FALSE(Diff(before, after, {}, {}).Any());
  // Once group's id is passed in the fourth argument, both its layout change and child's label
  // change appear.
  const Changes opened = Diff(before, after, {}, {group->id});
  EXPECT_EQ(opened.layoutParents, (std::vector<std::int32_t>{group->id}));
  ASSERT_EQ(opened.properties.size(), 1u);
  EXPECT_EQ(opened.properties[0].id, child->id);
}

TEST(HostViewsTest, EachHostHasItsOwnViewAndTheLeastRecentlyHeardIsForgottenBeyondTheBound) {
  HostViews views;
  views.Fetched(":1.1", 7, 3);
  EXPECT_EQ(views.FetchedAt(":1.1", 7), 3u);
  EXPECT_EQ(views.FetchedAt(":1.2", 7), std::nullopt);
  // Fills the table up to kMaxHosts hosts, each with an entry for node 7.
  for (std::size_t i = 2; i <= HostViews::kMaxHosts; ++i) views.Fetched(":1." + std::to_string(i), 7, 4);
  views.Fetched(":1.1", 8, 5);  // heard from again: the oldest is now :1.2
  // A host beyond the bound evicts the least recently heard, :1.2, while :1.1 keeps both of its
  // entries.
  views.Fetched(":1.99", 7, 6);
  EXPECT_EQ(views.Hosts(), HostViews::kMaxHosts);
  EXPECT_EQ(views.FetchedAt(":1.2", 7), std::nullopt);
  EXPECT_EQ(views.FetchedAt(":1.1", 7), 3u);
  Snapshot snapshot;
  snapshot.nodes[8].id = 8;
  // Prune drops entries for node ids that are missing from the snapshot, so node 7 is dropped and
  // node 8 stays.
  views.Prune(snapshot);
  EXPECT_EQ(views.FetchedAt(":1.1", 7), std::nullopt);
  EXPECT_EQ(views.FetchedAt(":1.1", 8), 5u);
}

}  // namespace
}  // namespace quorvel::systray::detail

namespace quorvel::systray {
namespace {

using systray_testing::Eventually;
using namespace std::chrono_literals;

TEST(Lanes, ServedLaneRunsProgramClicksOnTheServingThreadInAttachOrder) {
  Tray tray;
  auto vpn = tray.AddMenuItem("VPN");
  auto login = tray.AddMenuItem("Login");
  auto quit = tray.AddMenuItem("Quit");
  Lane loop;
  std::vector<std::string> order;
  std::thread::id ranOn;
  std::atomic<bool> block{true};
  auto onVpn = loop.Attach(*vpn, [&] {
    order.push_back("vpn");
    ranOn = std::this_thread::get_id();
    // Bounded, so that a failing test cannot leave the lane busy for ever.
    const auto giveUp = std::chrono::steady_clock::now() + 60s;
    while (block.load() && std::chrono::steady_clock::now() < giveUp) std::this_thread::sleep_for(1ms);
  });
  auto onLogin = loop.Attach(*login, [&] { order.push_back("login"); });
  auto onQuit = loop.Attach(*quit, [&] {
    order.push_back("quit");
    loop.Close();
  });
  auto probe = tray.AddMenuItem("probe");
  std::atomic<std::thread::id> probedOn;
  auto onProbe = loop.Attach(*probe, [&] { probedOn = std::this_thread::get_id(); });
  std::atomic<std::thread::id> server;
  std::jthread serving([&](std::stop_token stop) {
    server = std::this_thread::get_id();
    loop.Serve(stop);
  });
  // Until the thread serves, clicks run on workers of their own; wait until it does.
  ASSERT_TRUE(Eventually([&] { return probe->Click() && !loop.Busy() && probedOn.load() == server.load(); }));
  ASSERT_TRUE(vpn->Click());
  // Busy stays true while the vpn handler spins on block.
  ASSERT_TRUE(Eventually([&] { return loop.Busy(); }));
  // Both wait while the VPN click runs; when it ends, the one attached first goes first.
  std::jthread quitSender([&](std::stop_token stop) { EXPECT_TRUE(quit->Click(stop)); });
  std::jthread loginSender([&](std::stop_token stop) { EXPECT_TRUE(login->Click(stop)); });
  // Both senders sit inside Click until their turn comes; WaitingClicks counts them.
  ASSERT_TRUE(Eventually([&] { return loop.WaitingClicks() == 2; }));
  block = false;
  // quit's handler calls Close, and Serve then returns, which is what lets join finish.
  ASSERT_TRUE(Eventually([&] { return loop.Closed() && !loop.Busy(); }));
  serving.join();
  EXPECT_EQ(order, (std::vector<std::string>{"vpn", "login", "quit"}));
  // vpn ran on the serving thread, not on a worker.
  EXPECT_EQ(ranOn, server.load());
}

TEST(Lanes, RemoveAndStopReleaseWaitingProgramClicks) {
  Tray tray;
  auto parent = tray.AddMenuItem("Resources");
  auto entry = parent->AddSubMenuItem("db1");
  auto unattached = tray.AddMenuItem("nobody listens");
  std::atomic<int> result{-1};
  // Nothing attached: waits (stopped when the thread is destroyed, should the test fail first).
  std::jthread waiting([&](std::stop_token stop) { result = entry->Click(stop) ? 1 : 0; });
  // The short sleep shows that Click does not return on its own while no handler is attached.
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(result.load(), -1);
  parent->Remove();  // removing the parent closes the entries under it
  ASSERT_TRUE(Eventually([&] { return result.load() == 0; }));
  EXPECT_TRUE(entry->Removed());
  // A removed entry reports id 0.
  EXPECT_EQ(entry->Id(), 0);

  std::stop_source stop;
  // Requesting stop makes this waiting Click return false.
  std::jthread stopped([&] { EXPECT_FALSE(unattached->Click(stop.get_token())); });
  stop.request_stop();
  stopped.join();

  Lane lane;
  auto late = lane.Attach(*entry, [] {});
  // Attaching to a removed entry gives a subscription that reports itself as not attached.
  EXPECT_FALSE(late.Attached());
  parent->Remove();  // again: nothing happens
}

TEST(Lanes, AProgramClickOnADetachedEntryDoesNotHoldBackItsOldLane) {
  Tray tray;
  auto busy = tray.AddMenuItem("busy");
  auto first = tray.AddMenuItem("first");
  auto second = tray.AddMenuItem("second");
  Lane lane;
  std::atomic<bool> release{false};
  std::atomic<int> secondClicks{0};
  auto onBusy = lane.Attach(*busy, [&] {
    const auto giveUp = std::chrono::steady_clock::now() + 60s;
    while (!release.load() && std::chrono::steady_clock::now() < giveUp) std::this_thread::sleep_for(1ms);
  });
  auto onFirst = lane.Attach(*first, [] {});
  auto onSecond = lane.Attach(*second, [&] { ++secondClicks; });
  ASSERT_TRUE(busy->Click());
  ASSERT_TRUE(lane.Busy());

  // "first" queues ahead of "second" on the busy lane, then loses its handler.
  std::atomic<int> firstResult{-1};
  std::jthread firstSender([&](std::stop_token stop) { firstResult = first->Click(stop) ? 1 : 0; });
  ASSERT_TRUE(Eventually([&] { return lane.WaitingClicks() == 1; }));
  std::atomic<int> secondResult{-1};
  std::jthread secondSender([&](std::stop_token stop) { secondResult = second->Click(stop) ? 1 : 0; });
  ASSERT_TRUE(Eventually([&] { return lane.WaitingClicks() == 2; }));
  // Detaching withdraws first's queued click from the lane, so the count drops to 1 while first's
  // sender keeps waiting.
  onFirst.Detach();
  ASSERT_TRUE(Eventually([&] { return lane.WaitingClicks() == 1; }));
  release = true;

  // When busy ends, second runs without waiting behind first; the longer 20 s limit covers the
  // release of the busy handler.
  ASSERT_TRUE(Eventually([&] { return secondResult.load() == 1 && secondClicks.load() == 1; }, 20s));
  EXPECT_EQ(firstResult.load(), -1);  // still waiting for a handler
  // Only a stop ends the click that lost its handler, and Click then returns false.
  firstSender.request_stop();
  ASSERT_TRUE(Eventually([&] { return firstResult.load() == 0; }));
}

TEST(Lanes, DestroyingALaneWaitsForItsRunningHandler) {
  Tray tray;
  auto entry = tray.AddMenuItem("Open");
  std::atomic<bool> finished{false};
  {
    Lane lane;
    auto click = lane.Attach(*entry, [&] {
      std::this_thread::sleep_for(50ms);
      finished = true;
    });
    // At the closing brace click is destroyed first and then lane; finished being true afterwards
    // shows the lane's destruction waited out the 50 ms handler.
    ASSERT_TRUE(entry->Click());
  }
  EXPECT_TRUE(finished.load());
  // With the lane gone the entry has no handler: a program click now waits until stopped.
  std::stop_source stop;
  stop.request_stop();
  EXPECT_FALSE(entry->Click(stop.get_token()));
}

// Reads the click generation under ClickMutex; the test treats its growth as the number of
// wake-ups sent to waiters.
std::uint64_t ClickWakeUps() {
  std::lock_guard lock(detail::ClickMutex());
  return detail::ClickGeneration();
}

TEST(Lanes, RemovingManyEntriesWithTheirLanesWakesNoWaiter) {
  Tray tray;
  auto resources = tray.AddMenuItem("Resources");
  // Waiters that have nothing to do with the removed entries: a serving thread and a program click
  // on an entry without a handler.
  Lane served;
  std::jthread serving([&](std::stop_token stop) { served.Serve(stop); });
  auto lonely = tray.AddMenuItem("nobody listens");
  std::jthread waiting([&](std::stop_token stop) { EXPECT_FALSE(lonely->Click(stop)); });
  struct Entry {
    std::shared_ptr<MenuItem> item;
    std::unique_ptr<Lane> lane;
    ClickSubscription click;
  };
  std::vector<Entry> entries;
  // Builds a thousand entries under resources, each with its own lane and an attached handler.
  for (int i = 0; i < 1000; ++i) {
    Entry entry{resources->AddSubMenuItem("r" + std::to_string(i)), std::make_unique<Lane>(), {}};
    entry.click = entry.lane->Attach(*entry.item, [] {});
    entries.push_back(std::move(entry));
  }
  const std::uint64_t before = ClickWakeUps();
  for (auto& entry : entries) entry.item->Remove();
  entries.clear();
  // Removing all of them and destroying their lanes may raise the generation by at most 2, so the
  // two unrelated waiters are not woken once per entry.
  EXPECT_LE(ClickWakeUps() - before, 2u);
}

// Counts its destruction; slow to die, so that a destruction left to a handler thread shows.
struct SlowToDie {
  // The counter is shared through the shared_ptr, so every copy of the struct counts the same
  // destructions.
  std::shared_ptr<std::atomic<int>> destroyed = std::make_shared<std::atomic<int>>(0);
  SlowToDie() = default;
  SlowToDie(const SlowToDie&) = default;
  ~SlowToDie() {
    if (destroyed.use_count() != 2) return;  // the last copy besides the test's
    std::this_thread::sleep_for(100ms);
    ++*destroyed;
  }
};

TEST(Lanes, AHandlersCapturesAreGoneWhenTheDestroyedLaneReturns) {
  Tray tray;
  auto entry = tray.AddMenuItem("Open");
  const auto destroyed = SlowToDie().destroyed;
  std::atomic<bool> release{false};
  {
    Lane lane;
    {
      SlowToDie probe;
      probe.destroyed = destroyed;
      // The lambda captures probe by value, so the handler's copy keeps the counter's reference
      // alive for as long as the handler exists.
      auto click = lane.Attach(*entry, [probe, &release] {
        const auto giveUp = std::chrono::steady_clock::now() + 60s;
        while (!release.load() && std::chrono::steady_clock::now() < giveUp) std::this_thread::sleep_for(1ms);
      });
      ASSERT_TRUE(entry->Click());
    }
    // The subscription is gone: the handler thread holds the last copy of the handler.
    release = true;
  }
  EXPECT_EQ(destroyed->load(), 1);
}

}  // namespace
}  // namespace quorvel::systray
