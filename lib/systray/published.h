#pragma once

// What hosts read, owned by the loop thread: the last published snapshot, its layout revision,
// and what is known of each sub-menu's changes and of the on-demand sub-menus hosts opened.

#include <cstdint>
#include <unordered_map>

#include "lib/systray/snapshot.h"

namespace quorvel::systray::detail {

struct Published {
  Snapshot snapshot;
  std::uint32_t revision = 1;
  // Counts publishes that changed the menu; the stamps below are in its units.
  std::uint64_t generation = 1;
  // Per sub-menu: the generation at which its entries or their properties last changed.
  std::unordered_map<std::int32_t, std::uint64_t> changedAt;
  OpenedMenus opened;

  std::uint64_t ChangedAt(std::int32_t id) const {
    auto it = changedAt.find(id);
    return it == changedAt.end() ? 0 : it->second;
  }
};

}  // namespace quorvel::systray::detail
