#pragma once

// Which sub-menus each host has fetched, and when: a host that caches layouts asks, before showing
// a sub-menu, whether its copy is stale (AboutToShow), and only the tray can tell.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "lib/systray/snapshot.h"

namespace quorvel::systray::detail {

class HostViews {
 public:
  // Any program may call the menu: beyond this many, the host heard from least recently is
  // forgotten (and then told its sub-menus are stale, which costs it a refetch, nothing more).
  static constexpr std::size_t kMaxHosts = 16;

  // `host` (a unique bus name) received the entries of sub-menu `id` as of `generation`.
  void Fetched(const std::string& host, std::int32_t id, std::uint64_t generation);
  // The generation of the host's copy of sub-menu `id`; nullopt when it has none.
  std::optional<std::uint64_t> FetchedAt(const std::string& host, std::int32_t id) const;
  // `host` received sub-menu `id` itself, with its kind, in a layout.
  void HoldsKind(const std::string& host, std::int32_t id);
  bool HeldKind(const std::string& host, std::int32_t id) const;
  // Hosts build their menus anew (the item registered again): what they held counts no more.
  void ForgetKinds();
  // Forgets sub-menus that are no longer in the menu.
  void Prune(const Snapshot& snapshot);
  std::size_t Hosts() const { return hosts_.size(); }

 private:
  struct View {
    std::unordered_map<std::int32_t, std::uint64_t> fetched;
    std::unordered_set<std::int32_t> kinds;
    std::uint64_t lastHeard = 0;
  };
  View& ViewOf(const std::string& host);

  std::unordered_map<std::string, View> hosts_;
  std::uint64_t clock_ = 0;
};

}  // namespace quorvel::systray::detail
