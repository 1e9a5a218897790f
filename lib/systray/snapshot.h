#pragma once

// What the desktop sees: an immutable copy of the menu taken at one publish, and the difference
// between two of them as the signals hosts need.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "lib/systray/pixmap.h"

namespace quorvel::systray::detail {

class Node;

enum class Kind : std::uint8_t { kItem, kCheckbox, kSeparator };

// Menu item property keys, as a bit set.
enum Key : std::uint32_t {
  kType = 1u << 0,
  kLabel = 1u << 1,
  kEnabled = 1u << 2,
  kVisible = 1u << 3,
  kIconData = 1u << 4,
  kToggleType = 1u << 5,
  kToggleState = 1u << 6,
  kChildrenDisplay = 1u << 7,
  kAccessibleDesc = 1u << 8,
};
using KeySet = std::uint32_t;
inline constexpr KeySet kAllKeys = (1u << 9) - 1;

const char* KeyName(Key key);
// The keys named in a request (unknown names ignored); an empty request means all keys.
KeySet KeysFromNames(const std::vector<std::string>& names);

struct ItemProps {
  Kind kind = Kind::kItem;
  bool parent = false;  // opens a sub-menu
  bool root = false;
  std::string label;    // already escaped and repaired
  std::string tooltip;  // already repaired
  bool enabled = true;
  bool visible = true;  // as published: hidden separators included
  bool checked = false;
  // A sub-menu whose entries reach hosts only once one opens it.
  bool onDemand = false;
  std::shared_ptr<const std::vector<std::uint8_t>> icon;

  // The keys this item carries on the wire.
  KeySet Present() const;
};

// Keys whose values differ between two versions of one item.
KeySet ChangedKeys(const ItemProps& before, const ItemProps& after);

struct PublishedNode {
  std::int32_t id = 0;
  std::int32_t parent = -1;
  ItemProps props;
  std::vector<std::int32_t> children;
  // An on-demand sub-menu's stand-in entry (0: none): what hosts get instead of its entries until
  // one opens it, since some hosts never open an empty sub-menu.
  std::int32_t placeholder = 0;
  // Where clicks go; empty for the root. Weak: an entry the program dropped is freed at once, not
  // kept with a whole menu's worth of others until the next publish.
  std::weak_ptr<Node> node;
};

struct TrayProps {
  std::string title;                        // repaired
  std::optional<std::string> tooltipTitle;  // repaired; none: the title
  std::string tooltip;                      // the tooltip's text, repaired
  std::shared_ptr<const std::vector<Pixmap>> pixmaps;
  std::string iconDescription;  // the icon in words, for screen readers; repaired

  const std::string& ToolTipTitle() const { return tooltipTitle ? *tooltipTitle : title; }
};

struct Snapshot {
  std::unordered_map<std::int32_t, PublishedNode> nodes;  // the root has id 0
  TrayProps tray;

  const PublishedNode* Find(std::int32_t id) const;
};

// The stand-in entry's label: shown only for the moment a host takes to fetch the real entries.
inline constexpr const char* kPlaceholderLabel = "\u2026";

// On-demand sub-menus that a host has opened: their entries are sent from then on.
using OpenedMenus = std::unordered_set<std::int32_t>;

// Whether hosts get the node's sub-entries: it is no on-demand sub-menu, or one a host opened.
bool ChildrenSent(const PublishedNode& node, const OpenedMenus& opened);
// Whether hosts can know the node: every sub-menu above it sends its entries.
bool Reachable(const Snapshot& snapshot, const PublishedNode& node, const OpenedMenus& opened);

struct PropertyUpdate {
  std::int32_t id = 0;
  KeySet updated = 0;
  KeySet removed = 0;
};

struct Changes {
  std::vector<PropertyUpdate> properties;
  std::vector<std::int32_t> layoutParents;  // ascending
  bool title = false;
  bool tooltip = false;
  bool icon = false;

  bool Layout() const { return !layoutParents.empty(); }
  bool Any() const { return !properties.empty() || Layout() || title || tooltip || icon; }
};

// `resendToggle`: checkbox ids whose toggle-state goes out again even if unchanged (hosts flip it
// locally on a click). Entries no host can know (inside an on-demand sub-menu nobody opened) send
// nothing.
Changes Diff(const Snapshot& before, const Snapshot& after, const std::unordered_set<std::int32_t>& resendToggle,
             const OpenedMenus& opened = {});

}  // namespace quorvel::systray::detail
