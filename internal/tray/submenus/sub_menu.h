#pragma once

// The entries a sub-menu manager builds and rebuilds: each filed under a key (a resource, an
// organization, an exit node name) with the lanes that serve its clicks. Cancelling an entry
// detaches its clicks at once; a handler already running finishes on its own, and the entry's
// lanes are kept until it has (so a render never waits for a launch or a pause).

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "lib/systray/clicks.h"
#include "lib/systray/tray.h"

namespace quorvel::tray::submenus {

// Starts an update hold on the tray; the menu publishes nothing while one lives. A render takes
// one so that the desktop never sees a half-built sub-menu.
using HoldUpdates = std::function<systray::UpdateHold()>;

// A hold from `holdUpdates`, or none when it is unset.
systray::UpdateHold HoldIf(const HoldUpdates& holdUpdates);

// What one entry should look like.
struct Row {
  enum class Kind { kEntry, kCheckbox, kSeparator };
  Kind kind = Kind::kEntry;
  std::string title;
  std::string tooltip;
  bool checked = false;
  bool disabled = false;
  bool hidden = false;

  bool operator==(const Row&) const = default;
};

// Appends `row` under `parent` and gives it the row's state.
std::shared_ptr<systray::MenuItem> AddRow(systray::MenuItem& parent, const Row& row);

// One live entry: the menu entry, its sub-entries, and the lanes and attachments serving them.
struct SubMenuEntry {
  std::shared_ptr<systray::MenuItem> item;
  std::vector<std::shared_ptr<systray::MenuItem>> children;
  std::vector<std::shared_ptr<systray::Lane>> lanes;
  std::vector<systray::ClickSubscription> clicks;

  // Attaches `handler` to `target`'s clicks on a new lane of this entry.
  void Serve(systray::MenuItem& target, systray::ClickHandler handler);
  // Attaches `handler` on the entry's last lane (entries one piece of code serves share a lane).
  void ServeOnSameLane(systray::MenuItem& target, systray::ClickHandler handler);
};

// Entries keyed by name. Every operation is safe from any thread.
class SubMenu {
 public:
  SubMenu() = default;
  // Detaches every entry's clicks and waits for running handlers.
  ~SubMenu();
  SubMenu(const SubMenu&) = delete;
  SubMenu& operator=(const SubMenu&) = delete;

  // Files `entry` under `key`; an entry filed there before is cancelled and removed.
  void Put(const std::string& key, SubMenuEntry entry);
  bool Contains(const std::string& key) const;
  // The entry's menu entry, nullptr when there is none under `key`.
  std::shared_ptr<systray::MenuItem> Find(const std::string& key) const;
  // Cancels and removes every entry, except the one under `keep` when given.
  void Clear(std::string_view keep = {});
  // The live entries with their keys, as they are now.
  std::vector<std::pair<std::string, std::shared_ptr<systray::MenuItem>>> Items() const;
  std::size_t Size() const;
  // Lanes of cancelled entries whose handler was still running at the last look.
  std::size_t Retiring() const;

 private:
  // Detaches and removes; the entry's busy lanes move to retiring_. Lock held.
  void retireLocked(SubMenuEntry& entry);
  void sweepLocked();

  mutable std::mutex mu_;
  std::unordered_map<std::string, SubMenuEntry> entries_;
  std::vector<std::shared_ptr<systray::Lane>> retiring_;
};

}  // namespace quorvel::tray::submenus
