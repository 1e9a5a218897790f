#pragma once

// The pieces the sub-menu managers build entries from: a row (how an entry should look), and a
// live entry with the lanes that serve its clicks.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "lib/systray/clicks.h"
#include "lib/systray/tray.h"

namespace quorvel::shell::submenus {

// Starts an update hold on the tray; the menu publishes nothing while one lives. A render takes
// one so that the desktop never sees a half-built sub-menu.
using HoldUpdates = std::function<systray::UpdateHold()>;

// A hold from `holdUpdates`, or none when it is unset.
systray::UpdateHold HoldIf(const HoldUpdates& holdUpdates);

// What one entry should look like.
struct Row {
  enum class Kind { kEntry, kCheckbox, kSeparator };
  Kind kind = Kind::kEntry;
  std::string title = {};
  std::string tooltip = {};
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
  // What the entry's handlers read, for a manager that changes it on a kept entry.
  std::shared_ptr<void> state;

  // Attaches `handler` to `target`'s clicks on a new lane of this entry.
  void Serve(systray::MenuItem& target, systray::ClickHandler handler);
  // Attaches `handler` on the entry's last lane (entries one piece of code serves share a lane).
  void ServeOnSameLane(systray::MenuItem& target, systray::ClickHandler handler);
};

}  // namespace quorvel::shell::submenus
