// The grouping of long lists and the menus built on it, from tables; no bus.

#include "internal/shell/submenus/groups.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "internal/shell/submenus/rows.h"
#include "internal/viewmodel/testing/fake_device_state.h"

namespace quorvel::shell::submenus {
namespace {

using viewmodel::fakes::ExitNode;
using viewmodel::fakes::Resource;

// The slots of a level: a count for entries standing alone, "[21] [20]" for two groups of 21 and 20
// entries, "[[40] [40]] [[40]]" for groups of groups.
std::string Shape(const std::vector<ListSlot>& slots) {
  std::string out;
  std::size_t loose = 0;
  const auto flush = [&] {
    if (loose == 0) return;
    out += (out.empty() ? "" : " ") + std::to_string(loose);
    loose = 0;
  };
  for (const ListSlot& slot : slots) {
    if (!slot.group) {
      ++loose;
      continue;
    }
    flush();
    out += (out.empty() ? "[" : " [") + Shape(slot.children) + "]";
  }
  flush();
  return out;
}

TEST(GroupList, ShapesAtAndAroundTheLimits) {
  struct Case {
    std::size_t count, room, ceiling;
    std::string shape;
    std::size_t omitted;
  };
  const std::string forty40 = [] {
    std::string s;
    for (int i = 0; i < 40; ++i) s += (i ? " " : "") + std::string("[40]");
    return s;
  }();
  const Case cases[] = {
      {0, 40, 10000, "", 0},
      {1, 40, 10000, "1", 0},
      {40, 40, 10000, "40", 0},
      // One past the room: two even groups, never one of a single entry.
      {41, 40, 10000, "[21] [20]", 0},
      {80, 40, 10000, "[40] [40]", 0},
      {81, 40, 10000, "[27] [27] [27]", 0},
      {1600, 40, 10000, forty40, 0},
      // A smaller room at the list's own level (the recent section above it).
      {34, 33, 10000, "[17] [17]", 0},
      // Past the ceiling: the rest is counted, and its entry takes one place of the room.
      {12, 10, 10, "[5] [5]", 2},
      {10, 10, 10, "10", 0},
      {11, 11, 10, "10", 1},
  };
  for (const Case& c : cases) {
    const GroupedList grouped = GroupList(c.count, c.room, kMaxEntriesPerSubMenu, c.ceiling);
    EXPECT_EQ(Shape(grouped.slots), c.shape) << c.count;
    EXPECT_EQ(grouped.omitted, c.omitted) << c.count;
  }
  // One past what one level holds: groups of groups.
  const GroupedList two = GroupList(1601, 40);
  ASSERT_EQ(two.slots.size(), 2u);
  EXPECT_EQ(two.slots[0].children.size(), 21u);
  EXPECT_EQ(two.slots[1].children.size(), 20u);
  EXPECT_EQ(Shape(two.slots[1].children.front().children), "39");
  EXPECT_EQ(two.slots[1].children.back().last, 1600u);
}

// Whatever the size: every entry once and in order, no sub-menu over the bound, the list's own
// level within its room, at most two levels of groups up to the ceiling.
TEST(GroupList, KeepsOrderAndBoundsAtEverySize) {
  for (std::size_t count : {0, 2, 33, 34, 39, 40, 41, 79, 1319, 1320, 1321, 2454, 3000, 9999, 10000, 10001, 110000}) {
    for (std::size_t room : {33, 38, 40}) {
      const GroupedList grouped = GroupList(count, room);
      std::size_t next = 0, deepest = 0;
      std::function<void(const std::vector<ListSlot>&, std::size_t)> walk = [&](const std::vector<ListSlot>& slots,
                                                                                std::size_t depth) {
        deepest = std::max(deepest, depth);
        for (const ListSlot& slot : slots) {
          if (!slot.group) {
            EXPECT_EQ(slot.first, next++) << count;
            continue;
          }
          EXPECT_LE(slot.children.size(), kMaxEntriesPerSubMenu) << count;
          EXPECT_GE(slot.children.size(), 2u) << count << ": a group of one";
          EXPECT_EQ(slot.first, next) << count;
          walk(slot.children, depth + 1);
          EXPECT_EQ(slot.last, next - 1) << count;
        }
      };
      walk(grouped.slots, 0);
      EXPECT_EQ(next, std::min(count, kMostEntriesShown)) << count;
      EXPECT_EQ(grouped.omitted, count - next) << count;
      EXPECT_LE(grouped.slots.size() + (grouped.omitted > 0 ? 1 : 0), room) << count;
      EXPECT_LE(deepest, 2u) << count;
    }
  }
}

TEST(GroupList, LabelsAndTheLastEntry) {
  EXPECT_EQ(GroupLabel("gen-database-1", "gen-http-412", false), "gen-database-1 \u2013 gen-http-412");
  EXPECT_EQ(GroupLabel("solo", "solo", true), "solo");
  // Each name is cut so that both fit, and shown safely.
  const std::string longName(100, 'a');
  EXPECT_EQ(GroupLabel(longName, "b\nc", false), std::string(29, 'a') + "\u2026 \u2013 b\uFFFDc");
  EXPECT_EQ(MoreNotShown(5), "5 more not shown");
  EXPECT_EQ(MoreNotShown(1234), "1,234 more not shown");
  EXPECT_EQ(MoreNotShown(1000000), "1,000,000 more not shown");
}

// One line per row, two spaces deeper per level: the title, then "(disabled)", "(hidden)", "[x]" for
// a check and "<group>" for a group.
void Render(const std::vector<MenuRow>& rows, std::vector<std::string>& out, const std::string& indent = "") {
  for (const MenuRow& row : rows) {
    std::string line = indent + (row.row.kind == Row::Kind::kSeparator ? "----" : row.row.title);
    if (row.group) line += " <group>";
    if (row.row.checked) line += " [x]";
    if (row.row.disabled) line += " (disabled)";
    if (row.row.hidden) line += " (hidden)";
    out.push_back(line);
    Render(row.children, out, indent + "  ");
  }
}

std::vector<std::string> Lines(const std::vector<MenuRow>& rows) {
  std::vector<std::string> out;
  Render(rows, out);
  return out;
}

std::vector<service::Service> Generated(std::size_t count, const std::string& prefix = "r") {
  std::vector<service::Service> services;
  for (std::size_t i = 0; i < count; ++i) services.push_back(Resource(prefix + std::to_string(1000 + i), "ssh"));
  return services;
}

TEST(ResourceMenu, AStoredClientGivesTheEntryOpenAndOpenWith) {
  const FindPreference find = [](std::string_view name, std::string_view type) -> std::optional<settings::Preference> {
    settings::Preference preference{.Name = std::string(name), .SocketType = std::string(type)};
    if (name == "ssh-saved") preference.SshClient = "terminal";
    return preference;
  };
  const auto menu =
      ResourceMenu(ResourceRows({Resource("ssh-saved", "ssh"), Resource("ssh-new", "ssh")}, {"ssh-saved"}, find), nullptr);
  EXPECT_EQ(Lines(menu), (std::vector<std::string>{"Recently used (disabled)", "ssh-saved", "  Open", "  Open With",
                                                   "All resources (disabled)", "ssh-saved", "  Open", "  Open With",
                                                   "ssh-new"}));
}

TEST(ResourceMenu, FlatUpToTheRoomThenGroupedWithTheRecentSectionUntouched) {
  const auto flat = ResourceMenu(ResourceRows(Generated(33), {"r1005"}, nullptr), nullptr);
  EXPECT_EQ(flat.size(), 3u + 33u);
  EXPECT_EQ(Lines(flat)[0], "Recently used (disabled)");
  EXPECT_EQ(Lines(flat)[1], "r1005");
  EXPECT_EQ(Lines(flat)[2], "All resources (disabled)");

  const auto grouped = ResourceMenu(ResourceRows(Generated(34), {"r1005", "r1033"}, nullptr), nullptr);
  ASSERT_EQ(grouped.size(), 6u);
  EXPECT_EQ(Lines({grouped.begin(), grouped.begin() + 4}),
            (std::vector<std::string>{"Recently used (disabled)", "r1005", "r1033", "All resources (disabled)"}));
  EXPECT_EQ(grouped[4].row.title, "r1000 \u2013 r1016");
  EXPECT_EQ(grouped[5].row.title, "r1017 \u2013 r1033");
  ASSERT_EQ(grouped[5].children.size(), 17u);
  EXPECT_EQ(grouped[5].children.front().row.title, "r1017");
  EXPECT_EQ(grouped[5].children.back().row.title, "r1033");
  // Without recent names the list still groups at the same size: launching something never
  // regroups it.
  EXPECT_EQ(ResourceMenu(ResourceRows(Generated(34), {}, nullptr), nullptr).size(), 2u);

  // An entry in a group serves its resource's row like one in the flat list, under its own key.
  const auto rows = ResourceRows(Generated(34), {}, nullptr);
  const auto menu = ResourceMenu(rows, nullptr);
  const MenuRow& inGroup = menu[1].children[3];
  EXPECT_EQ(rows[inGroup.item].service.Name, "r1020");
  EXPECT_EQ(inGroup.key, "all r1020");
}

TEST(ResourceMenu, KeysAndLabelsStayWhileTheListDoes) {
  const auto services = Generated(3000, "gen-http-");
  const auto first = ResourceMenu(ResourceRows(services, {"gen-http-1100"}, nullptr), nullptr);
  const auto again = ResourceMenu(ResourceRows(services, {"gen-http-1100"}, nullptr), nullptr);
  EXPECT_EQ(Lines(first), Lines(again));
  std::function<std::vector<std::string>(const std::vector<MenuRow>&)> keys = [&](const std::vector<MenuRow>& rows) {
    std::vector<std::string> out;
    for (const MenuRow& row : rows) {
      out.push_back(row.key);
      for (auto& key : keys(row.children)) out.push_back(key);
    }
    return out;
  };
  EXPECT_EQ(keys(first), keys(again));
  // 3,000 entries: two groups of groups, the last resource three sub-menus down.
  const auto lines = Lines(first);
  EXPECT_EQ(lines[3], "gen-http-1000 \u2013 gen-http-2519 <group>");
  EXPECT_EQ(lines.back(), "    gen-http-3999");
}

TEST(ResourceMenu, HostileNamesAreShownSafelyButKeptForLaunching) {
  const std::vector<service::Service> services = {Resource("\xE2\x80\xAEgnp.exe-dorp", "ssh"),
                                                  Resource("\xE2\x80\x8B\xE2\x80\x8B", "http"),
                                                  Resource("two\nlines", "ssh")};
  const auto rows = ResourceRows(services, {}, nullptr);
  const auto menu = ResourceMenu(rows, nullptr);
  EXPECT_EQ(Lines(menu), (std::vector<std::string>{"\uFFFDgnp.exe-dorp", "\uFFFD\uFFFD", "two\uFFFDlines"}));
  EXPECT_EQ(rows[menu[2].item].service.Name, "two\nlines");
}

TEST(ExitNodeMenu, NoneFirstThenNodesGroupedWithTheirCheck) {
  std::vector<service::Service> nodes;
  for (int i = 0; i < 39; ++i) nodes.push_back(ExitNode("node" + std::to_string(10 + i), "DE"));
  const auto flat = ExitNodeMenu({ExitNode("ams", "NL"), ExitNode("ams", "NL"), ExitNode("fra", "")}, "");
  EXPECT_EQ(Lines(flat), (std::vector<std::string>{"None [x]", "----", "ams (NL)", "fra ()"}));

  const auto grouped = ExitNodeMenu(nodes, "node48");
  const auto lines = Lines(grouped);
  ASSERT_EQ(grouped.size(), 4u);
  EXPECT_EQ(lines[0], "None");
  EXPECT_EQ(lines[2], "node10 \u2013 node29 <group>");
  EXPECT_EQ(lines.back(), "  node48 (DE) [x]");
  EXPECT_EQ(grouped[3].children.back().key, ExitNodeKey("node48"));
  EXPECT_EQ(ExitNodeKey(""), grouped[0].key);
}

TEST(OrgMenu, AddOrganizationFirstAndEachOrganizationOnce) {
  // Each organization once, with its own entries; the current one is not offered as a switch.
  EXPECT_EQ(Lines(OrgMenu({"acme", "globex", "acme"}, "globex")),
            (std::vector<std::string>{"Add Organization", "----", "acme", "  Switch to this org", "  Log out",
                                      "globex [x]", "  Switch to this org (hidden)", "  Log out"}));
  std::vector<std::string> many;
  for (int i = 0; i < 12000; ++i) many.push_back("org" + std::to_string(100000 + i));
  const auto huge = OrgMenu(many, "org100000");
  EXPECT_EQ(Lines(huge).back(), "2,000 more not shown (disabled)");
  EXPECT_LE(huge.size(), kMaxEntriesPerSubMenu);
}

}  // namespace
}  // namespace quorvel::shell::submenus
