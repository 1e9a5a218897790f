#pragma once

// Applies a sub-menu's rows to the menu, changing only what differs from the last render: an entry
// whose row is unchanged is left alone (its id, its sub-entries and its clicks stay), a changed one
// is updated in place, new rows are added and gone ones removed. Hosts that keep the layouts they
// fetched (by id) then never show a sub-menu that is stale or empty, and a render that changes
// nothing sends nothing.
//
// The menu only appends; a row that comes between existing entries is appended and the entries
// that follow it are moved behind it, keeping their ids (a move is cheap: no sub-entry is made
// again). Removing an entry detaches its clicks at once; a handler already running finishes, and
// its lane is kept until it has, so a render never waits for a launch or a pause. Not thread-safe:
// the owning manager calls it under its render lock.

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "internal/shell/submenus/sub_menu.h"
#include "lib/systray/tray.h"

namespace quorvel::shell::submenus {

// One entry of a sub-menu as a render wants it.
struct MenuRow {
  // Who the entry is, unique among its siblings: the entry is kept across renders while its key is.
  std::string key = {};
  Row row = {};
  std::shared_ptr<const std::vector<std::uint8_t>> icon = {};
  // A group: a sub-menu of `children`, sent to a host when it opens it.
  bool group = false;
  std::vector<MenuRow> children = {};
  // What the owning manager serves this entry for (an index into its render's items); kNoItem for
  // entries without clicks of their own.
  static constexpr std::size_t kNoItem = static_cast<std::size_t>(-1);
  std::size_t item = kNoItem;
};

class Reconciler {
 public:
  // How the owning manager makes and keeps the entries that serve an item.
  struct Items {
    // Adds the entry for `row` under `parent`, with its sub-entries and clicks.
    std::function<SubMenuEntry(systray::MenuItem& parent, const MenuRow& row)> add;
    // Brings a kept entry to serve `row`; false when it has to be made anew (its shape changed).
    std::function<bool(SubMenuEntry& entry, const MenuRow& row)> update;
  };

  explicit Reconciler(Items items);
  // Detaches every entry's clicks and waits for running handlers.
  ~Reconciler();
  Reconciler(const Reconciler&) = delete;
  Reconciler& operator=(const Reconciler&) = delete;

  // Makes the entries under `parent` read `rows`, in order.
  void Apply(systray::MenuItem& parent, const std::vector<MenuRow>& rows);
  // Hides the entries at the top level whose key `hide` accepts (the next Apply shows them again
  // if their rows say so).
  void Hide(const std::function<bool(std::string_view key)>& hide);
  // Checks the entries anywhere in the menu whose key `check` accepts and unchecks the others.
  void Check(const std::function<bool(std::string_view key)>& check);

 private:
  struct Live {
    std::string key = {};
    Row row = {};
    std::shared_ptr<const std::vector<std::uint8_t>> icon = {};
    bool group = false;
    std::size_t item = MenuRow::kNoItem;
    SubMenuEntry entry = {};
    std::vector<Live> children = {};
  };

  void applyLevel(systray::MenuItem& parent, std::vector<Live>& live, const std::vector<MenuRow>& rows);
  Live add(systray::MenuItem& parent, const MenuRow& row);
  // Brings a kept entry to `row`; false when it must be made anew.
  bool update(Live& live, const MenuRow& row);
  void retire(Live& live);
  void sweep();
  void checkLevel(std::vector<Live>& level, const std::function<bool(std::string_view)>& check);

  Items items_;
  std::vector<Live> top_;
  std::vector<std::shared_ptr<systray::Lane>> retiring_;
};

}  // namespace quorvel::shell::submenus
