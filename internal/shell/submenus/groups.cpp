#include "internal/shell/submenus/groups.h"

#include <algorithm>

#include "lib/text/display_name.h"

namespace quorvel::shell::submenus {
namespace {

// Each name of a group's label is cut shorter than a whole entry, so that both fit.
constexpr std::size_t kLabelNameChars = 30;

// `slots` split evenly into at least two groups of at most `per` (the first ones one larger where
// the split is not exact), so that no group is much smaller than the others.
std::vector<ListSlot> Chunk(std::vector<ListSlot> slots, std::size_t per) {
  const std::size_t groups = std::max<std::size_t>(2, (slots.size() + per - 1) / per);
  const std::size_t base = slots.size() / groups;
  const std::size_t larger = slots.size() % groups;
  std::vector<ListSlot> out;
  out.reserve(groups);
  std::size_t at = 0;
  for (std::size_t g = 0; g < groups; ++g) {
    const std::size_t size = base + (g < larger ? 1 : 0);
    ListSlot group{.first = slots[at].first, .last = slots[at + size - 1].last, .group = true};
    group.children.assign(std::make_move_iterator(slots.begin() + static_cast<std::ptrdiff_t>(at)),
                          std::make_move_iterator(slots.begin() + static_cast<std::ptrdiff_t>(at + size)));
    out.push_back(std::move(group));
    at += size;
  }
  return out;
}

}  // namespace

GroupedList GroupList(std::size_t count, std::size_t room, std::size_t perSubMenu, std::size_t ceiling) {
  room = std::max<std::size_t>(room, 2);
  perSubMenu = std::max<std::size_t>(perSubMenu, 2);
  GroupedList list;
  const std::size_t shown = std::min(count, ceiling);
  list.omitted = count - shown;
  if (list.omitted > 0) --room;
  list.slots.reserve(std::min(shown, room));
  std::vector<ListSlot> level;
  level.reserve(shown);
  for (std::size_t i = 0; i < shown; ++i) level.push_back(ListSlot{.first = i, .last = i});
  while (level.size() > room) level = Chunk(std::move(level), perSubMenu);
  list.slots = std::move(level);
  return list;
}

std::string GroupLabel(std::string_view first, std::string_view last, bool oneEntry) {
  if (oneEntry) return text::DisplayName(first);
  return text::DisplayName(first, kLabelNameChars) + " \u2013 " + text::DisplayName(last, kLabelNameChars);
}

std::string MoreNotShown(std::size_t omitted) {
  std::string digits = std::to_string(omitted);
  for (std::ptrdiff_t at = static_cast<std::ptrdiff_t>(digits.size()) - 3; at > 0; at -= 3) {
    digits.insert(static_cast<std::size_t>(at), ",");
  }
  return digits + " more not shown";
}

}  // namespace quorvel::shell::submenus
