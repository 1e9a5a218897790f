/*
 * Names menu property keys, works out which keys an item carries and which changed, and turns two
 * published snapshots into the signals hosts need. Diff walks the newer snapshot's nodes, skipping
 * ids the older one lacks and nodes under an unopened on-demand sub-menu. For each remaining node
 * it names the parent if its child list changed, and lists the keys that changed or were dropped.
 * Results are sorted by id, and the tray's title, tooltip and icon are compared as whole values.
 */
#include "lib/systray/snapshot.h"

#include <algorithm>

namespace quorvel::systray::detail {

const char* KeyName(Key key) {
  switch (key) {
    case kType: return "type";
    case kLabel: return "label";
    case kEnabled: return "enabled";
    case kVisible: return "visible";
    case kIconData: return "icon-data";
    case kToggleType: return "toggle-type";
    case kToggleState: return "toggle-state";
    case kChildrenDisplay: return "children-display";
    case kAccessibleDesc: return "accessible-desc";
  }
  return "";
}

KeySet KeysFromNames(const std::vector<std::string>& names) {
  if (names.empty()) return kAllKeys;
  KeySet keys = 0;
  for (const std::string& name : names) {
    // Steps through each single bit of kAllKeys (1, 2, 4 ... 256) and matches the name against
    // that key's name, so {"label", "bogus"} yields kLabel alone.
    for (std::uint32_t bit = 1; bit & kAllKeys; bit <<= 1) {
      if (name == KeyName(static_cast<Key>(bit))) keys |= bit;
    }
  }
  return keys;
}

KeySet ItemProps::Present() const {
  if (root) return kChildrenDisplay;
  KeySet keys = kEnabled | kVisible;
  // Separators carry only type, enabled and visible.
  if (kind == Kind::kSeparator) return keys | kType;
  keys |= kLabel;
  if (icon && !icon->empty()) keys |= kIconData;
  if (kind == Kind::kCheckbox) keys |= kToggleType | kToggleState;
  if (parent) keys |= kChildrenDisplay;
  if (!tooltip.empty()) keys |= kAccessibleDesc;
  return keys;
}

KeySet ChangedKeys(const ItemProps& before, const ItemProps& after) {
  KeySet keys = 0;
  // A kind change also flags toggle-type, which a checkbox gains or loses; Diff masks it off when
  // the new version lacks it.
  if (before.kind != after.kind) keys |= kType | kToggleType;
  if (before.label != after.label) keys |= kLabel;
  if (before.enabled != after.enabled) keys |= kEnabled;
  if (before.visible != after.visible) keys |= kVisible;
  if (before.checked != after.checked) keys |= kToggleState;
  if (before.parent != after.parent) keys |= kChildrenDisplay;
  if (before.tooltip != after.tooltip) keys |= kAccessibleDesc;
  // Equal when both pointers match, both null included, or both point at equal bytes.
  const bool sameIcon = before.icon == after.icon || (before.icon && after.icon && *before.icon == *after.icon);
  if (!sameIcon) keys |= kIconData;
  return keys;
}

const PublishedNode* Snapshot::Find(std::int32_t id) const {
  auto it = nodes.find(id);
  return it == nodes.end() ? nullptr : &it->second;
}

bool ChildrenSent(const PublishedNode& node, const OpenedMenus& opened) {
  return !node.props.onDemand || opened.contains(node.id);
}

bool Reachable(const Snapshot& snapshot, const PublishedNode& node, const OpenedMenus& opened) {
  for (const PublishedNode* up = snapshot.Find(node.parent); up != nullptr; up = snapshot.Find(up->parent)) {
    if (!ChildrenSent(*up, opened)) return false;
  }
  return true;
}

Changes Diff(const Snapshot& before, const Snapshot& after, const std::unordered_set<std::int32_t>& resendToggle,
             const OpenedMenus& opened) {
  Changes changes;
  for (const auto& [id, now] : after.nodes) {
    const PublishedNode* was = before.Find(id);
    if (was == nullptr) continue;  // new ids reach hosts through their parent's layout
    if (!Reachable(after, now, opened)) continue;
    if (was->children != now.children && ChildrenSent(now, opened)) changes.layoutParents.push_back(id);
    const KeySet present = now.props.Present();
    KeySet updated = ChangedKeys(was->props, now.props) & present;
    if (resendToggle.contains(id)) updated |= kToggleState & present;
    // Keys the old version carried and the new one lacks go out as removed: clearing an icon moves
    // icon-data out of updated and into removed.
    const KeySet removed = was->props.Present() & ~present;
    if (updated != 0 || removed != 0) changes.properties.push_back({id, updated, removed});
  }
  std::sort(changes.layoutParents.begin(), changes.layoutParents.end());
  std::sort(changes.properties.begin(), changes.properties.end(),
            [](const PropertyUpdate& a, const PropertyUpdate& b) { return a.id < b.id; });
  changes.title = before.tray.title != after.tray.title;
  // Compares the effective tooltip title, so retitling the item also changes a tooltip that has no
  // title of its own.
  changes.tooltip =
      before.tray.ToolTipTitle() != after.tray.ToolTipTitle() || before.tray.tooltip != after.tray.tooltip;
  changes.icon = before.tray.pixmaps != after.tray.pixmaps || before.tray.iconDescription != after.tray.iconDescription;
  return changes;
}

}  // namespace quorvel::systray::detail
