/*
 * Builds tray entries from Row values and keeps a sub-menu's live entries under keys, each with
 * the lanes that serve its clicks. Put and Clear retire a replaced or removed entry: its lanes
 * close, its clicks detach and its menu item goes. A lane whose handler is still running moves to
 * retiring_, so the caller never waits for it, and Clear drops the ones found idle. The destructor
 * closes every lane and releases them only after mu_ is unlocked.
 */
#include "internal/tray/submenus/sub_menu.h"

namespace quorvel::tray::submenus {

systray::UpdateHold HoldIf(const HoldUpdates& holdUpdates) {
  if (!holdUpdates) return {};
  return holdUpdates();
}

std::shared_ptr<systray::MenuItem> AddRow(systray::MenuItem& parent, const Row& row) {
  std::shared_ptr<systray::MenuItem> item;
  switch (row.kind) {
    // A separator returns at once, so the disabled and hidden flags below never reach it.
    case Row::Kind::kSeparator: return parent.AddSeparator();
    case Row::Kind::kCheckbox: item = parent.AddSubMenuItemCheckbox(row.title, row.tooltip, row.checked); break;
    case Row::Kind::kEntry:
      item = parent.AddSubMenuItem(row.title, row.tooltip);
      // A plain entry is checked after it is made; a checkbox gets its state when it is made.
      if (row.checked) item->Check();
      break;
  }
  if (row.disabled) item->Disable();
  if (row.hidden) item->Hide();
  return item;
}

void SubMenuEntry::Serve(systray::MenuItem& target, systray::ClickHandler handler) {
  lanes.push_back(std::make_shared<systray::Lane>());
  ServeOnSameLane(target, std::move(handler));
}

void SubMenuEntry::ServeOnSameLane(systray::MenuItem& target, systray::ClickHandler handler) {
  // With no lane yet, a first one is opened, so calling this before Serve still attaches.
  if (lanes.empty()) lanes.push_back(std::make_shared<systray::Lane>());
  clicks.push_back(lanes.back()->Attach(target, std::move(handler)));
}

SubMenu::~SubMenu() {
  // Lanes are gathered under the lock and dropped after it, so the waits for running handlers
  // happen with mu_ released.
  std::vector<std::shared_ptr<systray::Lane>> lanes;
  {
    std::lock_guard lock(mu_);
    for (auto& [key, entry] : entries_) {
      for (auto& lane : entry.lanes) lane->Close();
      lanes.insert(lanes.end(), entry.lanes.begin(), entry.lanes.end());
    }
    entries_.clear();
    lanes.insert(lanes.end(), retiring_.begin(), retiring_.end());
    retiring_.clear();
  }
  // Each lane's destructor waits for its running handler.
  lanes.clear();
}

void SubMenu::retireLocked(SubMenuEntry& entry) {
  for (auto& lane : entry.lanes) lane->Close();
  // Lanes close before the clicks detach and the item goes, so a click arriving meanwhile starts
  // no handler.
  entry.clicks.clear();
  if (entry.item) entry.item->Remove();
  for (auto& lane : entry.lanes) {
    // Idle lanes are dropped with the entry; only busy ones are kept, so their handlers finish
    // without this call waiting.
    if (lane->Busy()) retiring_.push_back(std::move(lane));
  }
  entry.lanes.clear();
}

void SubMenu::sweepLocked() {
  // A closed lane never starts another handler, so one found idle stays idle and goes at once.
  std::erase_if(retiring_, [](const std::shared_ptr<systray::Lane>& lane) { return !lane->Busy(); });
}

void SubMenu::Put(const std::string& key, SubMenuEntry entry) {
  std::lock_guard lock(mu_);
  if (auto it = entries_.find(key); it != entries_.end()) {
    // The old entry is retired before the new one takes its key, so its item is removed and its
    // lanes closed first.
    retireLocked(it->second);
    it->second = std::move(entry);
    return;
  }
  entries_.emplace(key, std::move(entry));
}

bool SubMenu::Contains(const std::string& key) const {
  std::lock_guard lock(mu_);
  return entries_.contains(key);
}

std::shared_ptr<systray::MenuItem> SubMenu::Find(const std::string& key) const {
  std::lock_guard lock(mu_);
  auto it = entries_.find(key);
  return it == entries_.end() ? nullptr : it->second.item;
}

void SubMenu::Clear(std::string_view keep) {
  std::lock_guard lock(mu_);
  // Retiring lanes whose handler has finished since the last call are dropped here, so retiring_
  // does not grow across rebuilds.
  sweepLocked();
  for (auto it = entries_.begin(); it != entries_.end();) {
    // An empty keep matches no key, so Clear() removes every entry, even one filed under an empty
    // key.
    if (!keep.empty() && it->first == keep) {
      ++it;
      continue;
    }
    retireLocked(it->second);
    it = entries_.erase(it);
  }
}

std::vector<std::pair<std::string, std::shared_ptr<systray::MenuItem>>> SubMenu::Items() const {
  std::lock_guard lock(mu_);
  std::vector<std::pair<std::string, std::shared_ptr<systray::MenuItem>>> items;
  items.reserve(entries_.size());
  for (const auto& [key, entry] : entries_) items.emplace_back(key, entry.item);
  return items;
}

std::size_t SubMenu::Size() const {
  std::lock_guard lock(mu_);
  return entries_.size();
}

std::size_t SubMenu::Retiring() const {
  std::lock_guard lock(mu_);
  return retiring_.size();
}

}  // namespace quorvel::tray::submenus
