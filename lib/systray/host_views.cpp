/*
 * Records, per host bus name, the generation at which it fetched each sub-menu's entries and which
 * sub-menus it received with their kind. Every write goes through ViewOf, which creates the host's
 * view on first contact and stamps it from a counter. That keeps the table bounded by evicting the
 * quietest host. Lookups only read and never refresh a stamp.
 */
#include "lib/systray/host_views.h"

#include <algorithm>

namespace quorvel::systray::detail {

HostViews::View& HostViews::ViewOf(const std::string& host) {
  auto it = hosts_.find(host);
  if (it == hosts_.end()) {
    if (hosts_.size() >= kMaxHosts) {
      // This is a linear scan for the smallest stamp: with hosts stamped 3 and 5 among the
      // sixteen, a new host evicts the one stamped 3.
      hosts_.erase(std::min_element(hosts_.begin(), hosts_.end(), [](const auto& a, const auto& b) {
        return a.second.lastHeard < b.second.lastHeard;
      }));
    }
    it = hosts_.emplace(host, View{}).first;
  }
  it->second.lastHeard = ++clock_;
  return it->second;
}

void HostViews::Fetched(const std::string& host, std::int32_t id, std::uint64_t generation) {
  ViewOf(host).fetched[id] = generation;
}

std::optional<std::uint64_t> HostViews::FetchedAt(const std::string& host, std::int32_t id) const {
  auto view = hosts_.find(host);
  if (view == hosts_.end()) return std::nullopt;
  auto it = view->second.fetched.find(id);
  if (it == view->second.fetched.end()) return std::nullopt;
  return it->second;
}

void HostViews::HoldsKind(const std::string& host, std::int32_t id) { ViewOf(host).kinds.insert(id); }

bool HostViews::HeldKind(const std::string& host, std::int32_t id) const {
  auto view = hosts_.find(host);
  return view != hosts_.end() && view->second.kinds.contains(id);
}

void HostViews::ForgetKinds() {
  for (auto& [host, view] : hosts_) view.kinds.clear();
}

void HostViews::Prune(const Snapshot& snapshot) {
  for (auto& [host, view] : hosts_) {
    std::erase_if(view.fetched, [&](const auto& entry) { return snapshot.Find(entry.first) == nullptr; });
    std::erase_if(view.kinds, [&](std::int32_t id) { return snapshot.Find(id) == nullptr; });
  }
}

}  // namespace quorvel::systray::detail
