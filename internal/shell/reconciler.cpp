#include "internal/shell/reconciler.h"

#include <array>
#include <cstdint>
#include <exception>
#include <string>
#include <unordered_map>
#include <utility>

#include "lib/plainlog/plainlog.h"

namespace quorvel::shell {

using submenus::MenuRow;
using submenus::Row;
using submenus::Serving;
using submenus::SubMenuEntry;
using submenus::SubMenuRender;

namespace {

using Icon = std::shared_ptr<const std::vector<std::uint8_t>>;

constexpr std::array<Item Entries::*, 14> kEntries = {
    &Entries::vpnToggle,   &Entries::vpnStatus,   &Entries::keyExpiryReminder, &Entries::keyExpiryReminderAction,
    &Entries::profileName, &Entries::loginButton, &Entries::profileEmail,      &Entries::backgroundService,
    &Entries::orgs,        &Entries::deviceInfo,  &Entries::exitNodes,         &Entries::resources,
    &Entries::about,       &Entries::quit};

void ApplyTop(systray::MenuItem& item, const TopRow& row) {
  if (row.title) item.SetTitle(*row.title);
  if (row.visible) *row.visible ? item.Show() : item.Hide();
  if (row.enabled) *row.enabled ? item.Enable() : item.Disable();
  if (row.checked) *row.checked ? item.Check() : item.Uncheck();
  // An entry becomes a sub-menu parent with its first sub-entry, and stays one.
  if (row.subMenu.value_or(false)) item.AddSubMenuItem({})->Remove();
}

bool SameIcon(const Icon& a, const Icon& b) { return a == b || (a && b && *a == *b); }

// Puts the row's looks on an entry that had `was`.
void ApplyLooks(systray::MenuItem& item, const Row& was, const Row& row) {
  if (was.title != row.title) item.SetTitle(row.title);
  if (was.tooltip != row.tooltip) item.SetTooltip(row.tooltip);
  if (was.checked != row.checked) row.checked ? item.Check() : item.Uncheck();
  if (was.disabled != row.disabled) row.disabled ? item.Disable() : item.Enable();
  if (was.hidden != row.hidden) row.hidden ? item.Hide() : item.Show();
}

// Appends `row` under `parent` and gives it the row's state.
std::shared_ptr<systray::MenuItem> AddRow(systray::MenuItem& parent, const Row& row) {
  std::shared_ptr<systray::MenuItem> item;
  switch (row.kind) {
    case Row::Kind::kSeparator: return parent.AddSeparator();
    case Row::Kind::kCheckbox: item = parent.AddSubMenuItemCheckbox(row.title, row.tooltip, row.checked); break;
    case Row::Kind::kEntry:
      item = parent.AddSubMenuItem(row.title, row.tooltip);
      if (row.checked) item->Check();
      break;
  }
  if (row.disabled) item->Disable();
  if (row.hidden) item->Hide();
  return item;
}

bool SameKeys(const std::vector<MenuRow>& rows, const auto& live) {
  if (rows.size() != live.size()) return false;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (rows[i].key != live[i].key) return false;
  }
  return true;
}

}  // namespace

// One sub-menu's entries as the last render left them.
class Reconciler::Tree {
 public:
  ~Tree() {
    std::vector<std::shared_ptr<systray::Lane>> lanes = Close();
    // Each lane's destructor waits for its running handler.
    lanes.clear();
  }

  // Detaches every click; returns the lanes, whose handlers may still run.
  std::vector<std::shared_ptr<systray::Lane>> Close() {
    std::vector<std::shared_ptr<systray::Lane>> lanes;
    std::function<void(std::vector<Live>&)> collect = [&](std::vector<Live>& level) {
      for (Live& live : level) {
        for (auto& lane : live.entry.lanes) lane->Close();
        lanes.insert(lanes.end(), live.entry.lanes.begin(), live.entry.lanes.end());
        live.entry.clicks.clear();
        collect(live.children);
      }
    };
    collect(top_);
    top_.clear();
    lanes.insert(lanes.end(), retiring_.begin(), retiring_.end());
    retiring_.clear();
    return lanes;
  }

  void Apply(systray::MenuItem& parent, const SubMenuRender& render) {
    sweep();
    if (render.rows) applyLevel(parent, top_, *render.rows, render.serving);
    if (render.hide) {
      for (Live& live : top_) {
        if (!render.hide(live.key) || !live.entry.item) continue;
        live.entry.item->Hide();
        live.row.hidden = true;
      }
    }
    if (render.check) checkLevel(top_, render.check);
  }

 private:
  struct Live {
    std::string key = {};
    Row row = {};
    Icon icon = {};
    bool group = false;
    std::size_t item = MenuRow::kNoItem;
    SubMenuEntry entry = {};
    std::vector<Live> children = {};
  };

  void applyLevel(systray::MenuItem& parent, std::vector<Live>& live, const std::vector<MenuRow>& rows,
                  const Serving& serving) {
    // Views into `rows`, which outlive this call.
    std::unordered_map<std::string_view, const MenuRow*> wanted;
    wanted.reserve(rows.size());
    for (const MenuRow& row : rows) wanted.emplace(row.key, &row);

    // Keep what is still wanted and can be brought to its row; remove the rest.
    std::unordered_map<std::string_view, std::size_t> kept;
    kept.reserve(live.size());
    std::vector<Live> survivors;
    survivors.reserve(live.size());
    for (Live& entry : live) {
      auto it = wanted.find(entry.key);
      if (it == wanted.end() || kept.contains(it->first) || !update(entry, *it->second, serving)) {
        retire(entry);
        continue;
      }
      kept.emplace(it->first, survivors.size());
      survivors.push_back(std::move(entry));
    }

    // Rows that already stand in order at the front stay where they are; from the first row out of
    // place on, every row goes to the end in turn: a kept entry is moved, a new one appended.
    std::size_t inPlace = 0;
    while (inPlace < rows.size() && inPlace < survivors.size() && survivors[inPlace].key == rows[inPlace].key) {
      ++inPlace;
    }
    std::vector<Live> next;
    next.reserve(rows.size());
    std::vector<bool> placed(survivors.size(), false);
    for (std::size_t i = 0; i < rows.size(); ++i) {
      const MenuRow& row = rows[i];
      auto it = kept.find(row.key);
      if (it == kept.end()) {
        // A key given twice would leave an entry behind that no render finds again.
        if (wanted.at(row.key) != &row) continue;
        next.push_back(add(parent, row, serving));
        continue;
      }
      if (placed[it->second]) continue;
      placed[it->second] = true;
      Live& entry = survivors[it->second];
      if (i >= inPlace && entry.entry.item) entry.entry.item->MoveToEnd();
      next.push_back(std::move(entry));
    }
    live = std::move(next);
  }

  Live add(systray::MenuItem& parent, const MenuRow& row, const Serving& serving) {
    Live live{.key = row.key, .row = row.row, .icon = row.icon, .group = row.group, .item = row.item};
    if (row.group) {
      live.entry.item = parent.AddSubMenuItem(row.row.title, row.row.tooltip);
      live.entry.item->SetChildrenOnDemand();
      if (row.row.disabled) live.entry.item->Disable();
      if (row.row.hidden) live.entry.item->Hide();
    } else {
      live.entry.item = AddRow(parent, row.row);
    }
    if (row.icon && live.entry.item) live.entry.item->SetIcon(row.icon);
    if (!row.children.empty()) applyLevel(*live.entry.item, live.children, row.children, serving);
    if (!row.group) {
      for (const Live& child : live.children) live.entry.children.push_back(child.entry.item);
      if (row.item != MenuRow::kNoItem && serving.serve) serving.serve(live.entry, row);
    }
    return live;
  }

  // Brings a kept entry to `row`; false when it must be made anew.
  bool update(Live& live, const MenuRow& row, const Serving& serving) {
    if (!live.entry.item || live.row.kind != row.row.kind || live.group != row.group ||
        (live.item == MenuRow::kNoItem) != (row.item == MenuRow::kNoItem) ||
        (!row.group && !SameKeys(row.children, live.children))) {
      return false;
    }
    if (row.item != MenuRow::kNoItem && serving.update && !serving.update(live.entry, row)) return false;
    systray::MenuItem& item = *live.entry.item;
    ApplyLooks(item, live.row, row.row);
    if (!SameIcon(live.icon, row.icon))
      item.SetIcon(row.icon ? row.icon : std::make_shared<std::vector<std::uint8_t>>());
    live.row = row.row;
    live.icon = row.icon;
    live.item = row.item;
    if (!row.children.empty() || !live.children.empty()) applyLevel(item, live.children, row.children, serving);
    return true;
  }

  void retire(Live& live) {
    for (Live& child : live.children) retire(child);
    live.children.clear();
    SubMenuEntry& entry = live.entry;
    for (auto& lane : entry.lanes) lane->Close();
    entry.clicks.clear();
    if (entry.item) entry.item->Remove();
    for (auto& lane : entry.lanes) {
      if (lane->Busy()) retiring_.push_back(std::move(lane));
    }
    entry.lanes.clear();
  }

  void sweep() {
    // A closed lane never starts another handler, so one found idle stays idle and goes at once.
    std::erase_if(retiring_, [](const std::shared_ptr<systray::Lane>& lane) { return !lane->Busy(); });
  }

  void checkLevel(std::vector<Live>& level, const std::function<bool(std::string_view)>& check) {
    for (Live& live : level) {
      if (live.group) {
        checkLevel(live.children, check);
        continue;
      }
      if (live.row.kind != Row::Kind::kCheckbox || !live.entry.item) continue;
      const bool checked = check(live.key);
      checked ? live.entry.item->Check() : live.entry.item->Uncheck();
      live.row.checked = checked;
    }
  }

  std::vector<Live> top_;
  std::vector<std::shared_ptr<systray::Lane>> retiring_;
};

Reconciler::Reconciler(systray::Tray& platform, Entries entries) : platform_(platform), entries_(std::move(entries)) {
  for (int i = 0; i < 4; ++i) trees_.push_back(std::make_unique<Tree>());
}

Reconciler::~Reconciler() {
  std::vector<std::shared_ptr<systray::Lane>> lanes;
  {
    std::lock_guard lock(mu_);
    for (auto& tree : trees_) {
      auto closed = tree->Close();
      lanes.insert(lanes.end(), closed.begin(), closed.end());
    }
  }
  // Outside the lock: a handler still running may hand the reconciler one more change.
  lanes.clear();
}

Entries Reconciler::Build(const TopMenuRows& rows, std::span<const std::uint8_t> orgsIcon) {
  // One update for the whole menu, so that the desktop never shows it half built.
  systray::UpdateHold hold = platform_.HoldUpdates();
  const auto add = [&](const TopRow& row, std::string_view tooltip = {}) {
    return platform_.AddMenuItem(row.title.value_or(""), tooltip);
  };
  Entries e;
  e.vpnToggle = platform_.AddMenuItemCheckbox(rows.vpnToggle.title.value_or(""), "", false);
  e.vpnStatus = add(rows.vpnStatus);
  e.keyExpiryReminder = add(rows.keyExpiryReminder);
  e.keyExpiryReminderAction = add(rows.keyExpiryReminderAction);
  platform_.AddSeparator();
  e.profileName = add(rows.profileName);
  e.loginButton = add(rows.loginButton, "Login to Quorvel");
  e.profileEmail = add(rows.profileEmail);
  e.backgroundService = add(rows.backgroundService);
  e.orgs = add(rows.orgs);
  e.orgs->SetIcon(orgsIcon);
  platform_.AddSeparator();
  e.deviceInfo = add(rows.deviceInfo);
  e.exitNodes = add(rows.exitNodes);
  e.resources = add(rows.resources);
  platform_.AddSeparator();
  e.about = add(rows.about);
  e.quit = add(rows.quit);

  std::lock_guard lock(mu_);
  entries_ = e;
  for (std::size_t i = 0; i < kTopRows.size(); ++i) ApplyTop(*(entries_.*kEntries[i]), rows.*kTopRows[i]);
  return e;
}

void Reconciler::Apply(const TopMenuRows& rows) {
  std::lock_guard lock(mu_);
  for (std::size_t i = 0; i < kTopRows.size(); ++i) {
    if (const Item& item = entries_.*kEntries[i]) ApplyTop(*item, rows.*kTopRows[i]);
  }
}

void Reconciler::Apply(SubMenu which, const SubMenuRender& render) {
  systray::UpdateHold hold = platform_.HoldUpdates();
  std::lock_guard lock(mu_);
  const Item& parent = parentOf(which);
  if (!parent) return;
  // A failure of the tray platform is the one a render survives: written to the plain log, and
  // the next render starts from what is there.
  try {
    ApplyTop(*parent, render.parent);
    trees_[static_cast<std::size_t>(which)]->Apply(*parent, render);
  } catch (const std::exception& e) {
    plainlog::Printf("recovered from a tray failure: {}", e.what());
  } catch (...) {
    plainlog::Print("recovered from a tray failure: unknown");
  }
}

systray::UpdateHold Reconciler::Hold() { return platform_.HoldUpdates(); }

const Item& Reconciler::parentOf(SubMenu which) const {
  switch (which) {
    case SubMenu::kResources: return entries_.resources;
    case SubMenu::kExitNodes: return entries_.exitNodes;
    case SubMenu::kOrgs: return entries_.orgs;
    case SubMenu::kAccount: return entries_.profileEmail;
  }
  return entries_.resources;
}

}  // namespace quorvel::shell
