/*
 * Keeps a tree of Live entries matching the rows last applied under a parent, and brings the tray
 * to new rows with few host calls. Entries matched by key are updated in place, others are removed
 * and new ones added, and order is restored by moving entries to the end. The items_ hooks build
 * and update entries for rows that carry an item. A retired entry's lanes are closed, and busy
 * ones wait in retiring_ until sweep finds them idle. Hide and Check change looks between renders
 * and record it in live.row, so the next diff stays right.
 */
#include "internal/shell/submenus/reconciler.h"

#include <unordered_map>
#include <utility>

namespace quorvel::shell::submenus {
namespace {

bool SameIcon(const std::shared_ptr<const std::vector<std::uint8_t>>& a,
              const std::shared_ptr<const std::vector<std::uint8_t>>& b) {
  // Two nulls are equal through a == b; a null and a set icon differ; two set icons compare by
  // bytes.
  return a == b || (a && b && *a == *b);
}

// Puts the row's looks on an entry that had `was`.
void ApplyLooks(systray::MenuItem& item, const Row& was, const Row& row) {
  // Each look is compared with the row last applied, so a render that changed nothing makes no
  // host calls.
  if (was.title != row.title) item.SetTitle(row.title);
  if (was.tooltip != row.tooltip) item.SetTooltip(row.tooltip);
  if (was.checked != row.checked) row.checked ? item.Check() : item.Uncheck();
  if (was.disabled != row.disabled) row.disabled ? item.Disable() : item.Enable();
  if (was.hidden != row.hidden) row.hidden ? item.Hide() : item.Show();
}

}  // namespace

Reconciler::Reconciler(Items items) : items_(std::move(items)) {}

Reconciler::~Reconciler() {
  std::vector<std::shared_ptr<systray::Lane>> lanes;
  std::function<void(std::vector<Live>&)> collect = [&](std::vector<Live>& level) {
    for (Live& live : level) {
      // Lanes are closed first so that no new handler starts while the tree is being taken apart.
      for (auto& lane : live.entry.lanes) lane->Close();
      lanes.insert(lanes.end(), live.entry.lanes.begin(), live.entry.lanes.end());
      collect(live.children);
    }
  };
  collect(top_);
  top_.clear();
  lanes.insert(lanes.end(), retiring_.begin(), retiring_.end());
  retiring_.clear();
  // Each lane's destructor waits for its running handler.
  lanes.clear();
}

void Reconciler::Apply(systray::MenuItem& parent, const std::vector<MenuRow>& rows) {
  // Each apply first drops retired lanes that have gone idle, so retiring_ does not grow across
  // renders.
  sweep();
  applyLevel(parent, top_, rows);
}

void Reconciler::applyLevel(systray::MenuItem& parent, std::vector<Live>& live, const std::vector<MenuRow>& rows) {
  // Views into `rows`, which outlive this call.
  std::unordered_map<std::string_view, const MenuRow*> wanted;
  wanted.reserve(rows.size());
  // emplace keeps the first row for a key; a later duplicate never replaces it.
  for (const MenuRow& row : rows) wanted.emplace(row.key, &row);

  // Keep what is still wanted and can be brought to its row; remove the rest.
  std::unordered_map<std::string_view, std::size_t> kept;
  kept.reserve(live.size());
  std::vector<Live> survivors;
  survivors.reserve(live.size());
  for (Live& entry : live) {
    auto it = wanted.find(entry.key);
    // An entry is retired when its key is no longer wanted, when an earlier live entry already
    // claimed that key, or when update refuses it.
    if (it == wanted.end() || kept.contains(it->first) || !update(entry, *it->second)) {
      retire(entry);
      continue;
    }
    kept.emplace(it->first, survivors.size());
    survivors.push_back(std::move(entry));
  }

  // Rows that already stand in order at the front stay where they are; from the first row out of
  // place on, every row goes to the end in turn: a kept entry is moved, a new one appended.
  std::size_t inPlace = 0;
  // Example: survivors a,b,c and rows a,c,b give inPlace 1. The loop then moves c to the end and
  // then b, leaving a,c,b; new rows are appended and so land in place.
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
      next.push_back(add(parent, row));
      continue;
    }
    // placed keeps a repeated key in rows from moving or pushing the same entry twice.
    if (placed[it->second]) continue;
    placed[it->second] = true;
    Live& entry = survivors[it->second];
    if (i >= inPlace && entry.entry.item) entry.entry.item->MoveToEnd();
    next.push_back(std::move(entry));
  }
  live = std::move(next);
}

Reconciler::Live Reconciler::add(systray::MenuItem& parent, const MenuRow& row) {
  Live live{.key = row.key, .row = row.row, .icon = row.icon, .group = row.group, .item = row.item};
  if (row.group) {
    live.entry.item = parent.AddSubMenuItem(row.row.title, row.row.tooltip);
    // The group's children are built at once below, through applyLevel, under the new sub-menu.
    live.entry.item->SetChildrenOnDemand();
    if (row.row.disabled) live.entry.item->Disable();
    if (row.row.hidden) live.entry.item->Hide();
    applyLevel(*live.entry.item, live.children, row.children);
  } else if (row.item != MenuRow::kNoItem && items_.add) {
    live.entry = items_.add(parent, row);
  } else {
    live.entry.item = AddRow(parent, row.row);
  }
  if (row.icon && live.entry.item) live.entry.item->SetIcon(row.icon);
  return live;
}

bool Reconciler::update(Live& live, const MenuRow& row) {
  // A change of kind, of group-ness or of having an item cannot be applied in place; returning
  // false makes applyLevel replace the entry.
  if (!live.entry.item || live.row.kind != row.row.kind || live.group != row.group ||
      (live.item == MenuRow::kNoItem) != (row.item == MenuRow::kNoItem)) {
    return false;
  }
  if (row.item != MenuRow::kNoItem && items_.update && !items_.update(live.entry, row)) return false;
  systray::MenuItem& item = *live.entry.item;
  ApplyLooks(item, live.row, row.row);
  // A removed icon is cleared by setting an empty byte vector.
  if (!SameIcon(live.icon, row.icon)) item.SetIcon(row.icon ? row.icon : std::make_shared<std::vector<std::uint8_t>>());
  live.row = row.row;
  live.icon = row.icon;
  live.item = row.item;
  if (row.group) applyLevel(item, live.children, row.children);
  return true;
}

void Reconciler::retire(Live& live) {
  // Children go first so that their lanes close and their items leave before the parent's item is
  // removed.
  for (Live& child : live.children) retire(child);
  live.children.clear();
  SubMenuEntry& entry = live.entry;
  for (auto& lane : entry.lanes) lane->Close();
  // Clearing clicks only after the lanes are closed means a click already queued finds a closed
  // lane and starts nothing.
  entry.clicks.clear();
  if (entry.item) entry.item->Remove();
  for (auto& lane : entry.lanes) {
    // Idle lanes go with entry.lanes.clear(); a busy one is kept until sweep finds its handler
    // done.
    if (lane->Busy()) retiring_.push_back(std::move(lane));
  }
  entry.lanes.clear();
}

void Reconciler::sweep() {
  // A closed lane never starts another handler, so one found idle stays idle and goes at once.
  std::erase_if(retiring_, [](const std::shared_ptr<systray::Lane>& lane) { return !lane->Busy(); });
}

void Reconciler::Hide(const std::function<bool(std::string_view key)>& hide) {
  for (Live& live : top_) {
    // Only top-level entries are considered here.
    if (!hide(live.key) || !live.entry.item) continue;
    live.entry.item->Hide();
    // Recording hidden means a later render whose row is not hidden calls Show through ApplyLooks.
    live.row.hidden = true;
  }
}

void Reconciler::Check(const std::function<bool(std::string_view key)>& check) { checkLevel(top_, check); }

void Reconciler::checkLevel(std::vector<Live>& level, const std::function<bool(std::string_view)>& check) {
  for (Live& live : level) {
    // A group is not itself checked; its children are checked instead.
    if (live.group) {
      checkLevel(live.children, check);
      continue;
    }
    // Only checkbox rows with an item are touched, and each gets an explicit check or uncheck.
    if (live.row.kind != Row::Kind::kCheckbox || !live.entry.item) continue;
    const bool checked = check(live.key);
    checked ? live.entry.item->Check() : live.entry.item->Uncheck();
    live.row.checked = checked;
  }
}

}  // namespace quorvel::shell::submenus
