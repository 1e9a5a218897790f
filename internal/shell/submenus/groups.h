#pragma once

// Long lists (resources, exit nodes, organizations) split into sub-menus by name range, so that no
// sub-menu holds more than a screen's worth of entries however large the organization is. Pure:
// a function of the names alone, so that the same list always gives the same groups.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel::shell::submenus {

// The most entries one sub-menu holds: about what a screen shows without scrolling at common menu
// heights (24-30 px per entry on a 1080-line screen), and few enough for a host that builds a
// whole sub-menu at once when it opens.
inline constexpr std::size_t kMaxEntriesPerSubMenu = 40;

// The most entries of one list the menu shows at all; a last entry says how many more there are.
// Two levels of groups of 40 hold them (the last one three sub-menus down), and a layout of that
// many entries with their icons (about 1.2 kB each on the bus) stays near 12 MB: below the
// platform's 16 MiB reply bound and far below the bus's 128 MiB message limit even for a host
// that fetches the whole menu at once.
inline constexpr std::size_t kMostEntriesShown = 10000;

// One place in a grouped list: an entry of the list or a group of them.
struct ListSlot {
  std::size_t first = 0;  // the first entry it holds (its own index for an entry)
  std::size_t last = 0;   // the last entry it holds
  bool group = false;
  std::vector<ListSlot> children = {};  // a group's slots, in order

  bool operator==(const ListSlot&) const = default;
};

struct GroupedList {
  std::vector<ListSlot> slots = {};  // what the list's own level holds, in order
  std::size_t omitted = 0;           // entries past the ceiling, not shown

  bool operator==(const GroupedList&) const = default;
};

// `count` entries in menu order. Up to `room` (at least 2) they stand as they are; past it they
// are split evenly into groups of at most `perSubMenu`, and groups into groups again until the
// list's own level takes at most `room` slots. Past `ceiling` the rest is left out, and one of
// `room` is kept for the entry that says so.
GroupedList GroupList(std::size_t count, std::size_t room, std::size_t perSubMenu = kMaxEntriesPerSubMenu,
                      std::size_t ceiling = kMostEntriesShown);

// "first – last", each name made safe to show and short; one name when both are the same entry.
std::string GroupLabel(std::string_view first, std::string_view last, bool oneEntry);

// The last entry of a list cut at the ceiling: "1,234 more not shown".
std::string MoreNotShown(std::size_t omitted);

}  // namespace quorvel::shell::submenus
