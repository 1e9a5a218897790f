/*
 * Keeps a level-by-level copy of an item's menu and replays a user opening sub-menus. Refresh
 * fetches one level with GetLayout and merges it into cache_, keeping the cached sub-menus of
 * children it already knows; Open sends AboutToShow and refetches only when the item asks or
 * nothing is cached; OnSignal, run from the client's change callback, refetches on LayoutUpdated
 * and patches properties in place. All cache state sits under mu_, which is released around every
 * bus call so signals can be handled meanwhile.
 */
#include "lib/systray/host/caching_host.h"

#include <algorithm>

namespace quorvel::systray::host {

CachingHost::CachingHost(HostBus& bus, const std::string& service)
    : client_(bus, service, ItemClient::Following::kSignalsOnly) {
  // The client follows signals only, so every change reaches the cache through OnSignal.
  client_.OnChange([this](const MenuSignal& signal) { OnSignal(signal); });
}

// Clears the callback first, so a signal arriving during destruction no longer calls into this
// object.
CachingHost::~CachingHost() { client_.OnChange({}); }

Status CachingHost::Start() { return Refresh(0); }

Status CachingHost::Refresh(std::int32_t id) {
  // Depth 1 returns the entry and its direct children; the call is made before taking mu_ so
  // signal handling is not blocked while it waits.
  auto layout = client_.GetLayout(id, 1);
  std::lock_guard lock(mu_);
  // Counted even when the call failed, so Fetches reports every GetLayout made.
  ++fetches_;
  if (!layout) return std::unexpected(layout.error());
  const Entry* fetched = layout->Find(id);
  if (fetched == nullptr) return Fail("the layout of " + std::to_string(id) + " lacks its root");
  Cached& menu = cache_[id];
  // Entries no longer there go, with what was cached under them.
  for (std::int32_t old : menu.children) {
    // Example: cached children {3,4,5} and fetched {3,5} erase 4 along with its whole cached
    // subtree.
    if (std::find(fetched->children.begin(), fetched->children.end(), old) == fetched->children.end()) Erase(old);
  }
  menu.props = fetched->props;
  menu.children = fetched->children;
  menu.fetched = true;
  // Entries it knows keep their cached sub-menus; only their own properties are refreshed.
  for (std::int32_t child : fetched->children) cache_[child].props = layout->Find(child)->props;
  return {};
}

void CachingHost::Erase(std::int32_t id) {
  auto it = cache_.find(id);
  if (it == cache_.end()) return;
  // The child list is copied before erase invalidates the record; the recursion then drops every
  // descendant.
  const auto children = it->second.children;
  cache_.erase(it);
  for (std::int32_t child : children) Erase(child);
}

Status CachingHost::Open(std::int32_t id) {
  auto update = client_.AboutToShow(id);
  bool refresh = false;
  {
    std::lock_guard lock(mu_);
    const auto it = cache_.find(id);
    const bool empty = it == cache_.end() || !it->second.fetched || it->second.children.empty();
    // A failed answer shows what is cached.
    refresh = update ? (*update || empty) : false;
    // The mark lets OnSignal skip the LayoutUpdated that this fetch may cause.
    if (refresh) refreshed_by_about_to_show_.insert(id);
  }
  if (refresh) QUORVEL_RETURN_IF_ERROR(Refresh(id));
  return client_.Event(id, "opened", /*stringData=*/true);
}

Result<std::vector<std::string>> CachingHost::Show(const std::string& path) {
  // Starts at root 0 and opens each menu before searching its cached children, so "A/B" opens 0,
  // then A, then B, and lists B's children.
  std::int32_t at = 0;
  std::size_t begin = 0;
  while (true) {
    QUORVEL_RETURN_IF_ERROR(Open(at));
    if (begin >= path.size()) break;
    // Without a further slash the title runs to the end, and begin passes path.size(), ending the
    // loop after the next Open.
    const std::size_t slash = std::min(path.find('/', begin), path.size());
    const std::string title = path.substr(begin, slash - begin);
    begin = slash + 1;
    std::lock_guard lock(mu_);
    const auto& children = cache_[at].children;
    const auto found = std::find_if(children.begin(), children.end(), [&](std::int32_t child) {
      Entry entry;
      entry.props = cache_[child].props;
      // Compared through Entry::Label, where "__" reads as "_"; hidden entries and separators can
      // match too.
      return entry.Label() == title;
    });
    if (found == children.end()) return Fail("no entry " + title + " in the shown menu");
    at = *found;
  }
  std::lock_guard lock(mu_);
  std::vector<std::string> shown;
  for (std::int32_t child : cache_[at].children) {
    Entry entry;
    entry.props = cache_[child].props;
    if (entry.Visible()) shown.push_back(entry.Separator() ? "----" : entry.Label());
  }
  return shown;
}

void CachingHost::OnSignal(const MenuSignal& signal) {
  if (signal.name == "LayoutUpdated") {
    bool refresh = false;
    {
      std::lock_guard lock(mu_);
      // Just fetched for AboutToShow: this signal is taken to be about that fetch.
      if (refreshed_by_about_to_show_.erase(signal.parent) == 0) {
        const auto it = cache_.find(signal.parent);
        // Sub-menus never fetched are left for Open to fetch when shown.
        refresh = it != cache_.end() && it->second.fetched;
      }
    }
    if (refresh) static_cast<void>(Refresh(signal.parent));  // a failed refetch keeps the cache, as hosts do
    std::lock_guard lock(mu_);
    handled_layout_updates_.push_back(signal.parent);
    changed_.notify_all();
    return;
  }
  std::lock_guard lock(mu_);
  for (const auto& [id, props] : signal.updated) {
    auto it = cache_.find(id);
    // Updates for entries not in the cache are dropped.
    if (it == cache_.end()) continue;
    for (const auto& [key, value] : props) it->second.props[key] = value;
  }
  for (const auto& [id, keys] : signal.removed) {
    auto it = cache_.find(id);
    if (it == cache_.end()) continue;
    for (const auto& key : keys) it->second.props.erase(key);
  }
}

bool CachingHost::WaitLayoutUpdated(std::int32_t parent, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mu_);
  return changed_.wait_for(lock, timeout, [&] {
    return std::find(handled_layout_updates_.begin(), handled_layout_updates_.end(), parent) != handled_layout_updates_.end();
  });
}

int CachingHost::Fetches() const {
  std::lock_guard lock(mu_);
  return fetches_;
}

}  // namespace quorvel::systray::host
