#pragma once

// What a sub-menu should read, as values: a row per entry, the sub-menu's parent entry, and how
// the entries' clicks are served. The shell's reconciler is the one code that puts these on the
// menu; the managers only say what they want.

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/systray/clicks.h"
#include "lib/systray/tray.h"

namespace quorvel::shell::submenus {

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

// One entry of a sub-menu as a render wants it.
struct MenuRow {
  // Who the entry is, unique among its siblings: the entry is kept across renders while its key is.
  std::string key = {};
  Row row = {};
  std::shared_ptr<const std::vector<std::uint8_t>> icon = {};
  // A group: a sub-menu of `children`, sent to a host when it opens it. Otherwise `children` are
  // the entry's own fixed sub-entries ("Open", "Log out"), sent with it.
  bool group = false;
  std::vector<MenuRow> children = {};
  // What the render serves this entry for (an index into its data); kNoItem for entries without
  // clicks of their own.
  static constexpr std::size_t kNoItem = static_cast<std::size_t>(-1);
  std::size_t item = kNoItem;
};

// A top-level entry as the shell sets it; an unset field leaves the entry as it is.
struct TopRow {
  std::optional<std::string> title = {};
  std::optional<bool> visible = {};
  std::optional<bool> enabled = {};
  std::optional<bool> checked = {};
  // Opens a sub-menu from the start: a host learns the entry's id once, not again when the
  // sub-menu is first filled (a new id there makes hosts fetch the whole menu again).
  std::optional<bool> subMenu = {};

  bool operator==(const TopRow&) const = default;
};

// One live entry: the menu entry, its fixed sub-entries, and the lanes and attachments serving them.
struct SubMenuEntry {
  std::shared_ptr<systray::MenuItem> item;
  // The row's fixed sub-entries, in the row's order.
  std::vector<std::shared_ptr<systray::MenuItem>> children;
  std::vector<std::shared_ptr<systray::Lane>> lanes;
  std::vector<systray::ClickSubscription> clicks;
  // What the entry's handlers read, for a render that changes it on a kept entry.
  std::shared_ptr<void> state;

  // Attaches `handler` to `target`'s clicks on a new lane of this entry.
  void Serve(systray::MenuItem& target, systray::ClickHandler handler);
  // Attaches `handler` on the entry's last lane (entries one piece of code serves share a lane).
  void ServeOnSameLane(systray::MenuItem& target, systray::ClickHandler handler);
};

// How the entries of one render that have an item are served.
struct Serving {
  // Attaches the clicks of an entry just made for `row` (its item and fixed sub-entries exist).
  std::function<void(SubMenuEntry& entry, const MenuRow& row)> serve;
  // Brings a kept entry's handlers to `row`; false when the entry has to be made anew.
  std::function<bool(SubMenuEntry& entry, const MenuRow& row)> update;
};

// One change of a sub-menu.
struct SubMenuRender {
  TopRow parent = {};
  // The entries in order; unset leaves them as they are.
  std::optional<std::vector<MenuRow>> rows = {};
  Serving serving = {};
  // Hides the top-level entries whose key it accepts (a later render shows them again if its rows
  // say so).
  std::function<bool(std::string_view key)> hide = {};
  // Checks the entries anywhere in the sub-menu whose key it accepts, unchecks the other checkboxes.
  std::function<bool(std::string_view key)> check = {};
};

// Where a manager hands a change its click made.
using ApplyRender = std::function<void(const SubMenuRender&)>;

}  // namespace quorvel::shell::submenus
