#pragma once

// The one code that writes the tray's menu: it makes the fourteen top entries, puts their rows on
// them, and keeps each sub-menu at the rows its last render asked for. Everything else says what
// the menu should read (top_menu, submenus/rows, the managers' renders) and hands it here.
//
// A sub-menu changes only where it differs from the last render: an entry whose row is unchanged
// is left alone (its id, its sub-entries and its clicks stay), a changed one is updated in place,
// new rows are added and gone ones removed. Hosts that keep the layouts they fetched (by id) then
// never show a sub-menu that is stale or empty, and a render that changes nothing sends nothing.
// The platform only appends: a row that comes between existing entries is appended and the
// entries that follow it are moved behind it, keeping their ids. Removing an entry detaches its
// clicks at once; a handler already running finishes, and its lane is kept until it has, so a
// render never waits for a launch or a pause.
//
// Safe from any thread; each change goes out to the desktop as one update.

#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string_view>
#include <vector>

#include "internal/shell/entries.h"
#include "internal/shell/submenus/sub_menu.h"
#include "internal/shell/top_menu.h"
#include "lib/systray/tray.h"

namespace quorvel::shell {

enum class SubMenu { kResources, kExitNodes, kOrgs, kAccount };

class Reconciler {
 public:
  // `platform` must outlive the reconciler. `entries` are top entries made elsewhere (tests that
  // drive one sub-menu); the program has Build make them.
  explicit Reconciler(systray::Tray& platform, Entries entries = {});
  // Detaches every entry's clicks and waits for running handlers.
  ~Reconciler();
  Reconciler(const Reconciler&) = delete;
  Reconciler& operator=(const Reconciler&) = delete;

  // Makes the top entries, in display order, as `rows` say; `orgsIcon` beside Organization.
  Entries Build(const TopMenuRows& rows, std::span<const std::uint8_t> orgsIcon);

  // Puts every set field of `rows` on the top entries.
  void Apply(const TopMenuRows& rows);
  void Apply(SubMenu which, const submenus::SubMenuRender& render);
  // Several changes as one update of the desktop.
  systray::UpdateHold Hold();

 private:
  class Tree;

  const Item& parentOf(SubMenu which) const;

  systray::Tray& platform_;
  std::mutex mu_;
  Entries entries_;
  std::vector<std::unique_ptr<Tree>> trees_;
};

}  // namespace quorvel::shell
