/*
 * Holds the program's menu tree and tray properties under mu_, hands out item ids, and copies the
 * tree into Snapshots for the loop thread. Each mutation takes the lock and does nothing on a
 * removed node; on a real change it calls Changed, which stamps pending_ and wakes the loop
 * through the Waker's eventfd. Publish then copies everything and clears the dirty flag. Ids come
 * from a wrapping counter that skips live ids and runs of recently retired ones.
 */
#include "lib/systray/model.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <system_error>

#include "lib/systray/text.h"

namespace quorvel::systray::detail {
namespace {

// Removed ids are remembered this long (in ids): clicks on them do nothing, and after the counter
// wraps they are not handed out again while a host may still know them.
constexpr std::size_t kRecentIds = 1 << 17;

// Detaches a whole subtree: every descendant is flagged removed and loses its up pointer, so later
// Remove or MoveToEnd calls on it return at once. Its owning pointer moves into `out`, each child
// after its own descendants.
void MarkRemoved(Node& node, std::vector<std::shared_ptr<Node>>& out) {
  node.removed = true;
  node.up = nullptr;
  for (auto& child : node.children) {
    if (!child) continue;
    MarkRemoved(*child, out);
    out.push_back(std::move(child));
  }
  node.children.clear();
  node.emptySlots = 0;
}

}  // namespace

Waker::Waker() : fd_(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {
  if (fd_ < 0) throw std::system_error(errno, std::generic_category(), "eventfd");
}

Waker::~Waker() { close(fd_); }

void Waker::Wake() {
  // Only the first Wake since the last Drain writes; later calls return at once, so a burst of
  // changes costs one write.
  if (pending_.exchange(true, std::memory_order_acq_rel)) return;
  const std::uint64_t one = 1;
  // A full counter already wakes the loop; nothing else can fail here.
  [[maybe_unused]] auto written = write(fd_, &one, sizeof one);
}

void Waker::Drain() {
  std::uint64_t value = 0;
  [[maybe_unused]] auto got = read(fd_, &value, sizeof value);
  // Cleared after the read, so the next Wake writes again and wakes the next poll.
  pending_.store(false, std::memory_order_release);
}

Model::Model(std::shared_ptr<Waker> waker)
    : waker_(std::move(waker)), root_(std::make_shared<Node>()), recent_(kRecentIds) {
  root_->parent = true;
}

std::int32_t Model::NewId() {
  while (true) {
    const std::int32_t id = next_id_;
    next_id_ = next_id_ == std::numeric_limits<std::int32_t>::max() ? 1 : next_id_ + 1;
    if (live_.contains(id)) continue;
    // If RunEnd reports 9 for id 5, the counter jumps to 10, skipping the rest of that run in one
    // step instead of one id per pass.
    if (const auto runEnd = recent_.RunEnd(id)) {
      // After a wrap: jump over the whole run of recently removed ids.
      next_id_ = *runEnd == std::numeric_limits<std::int32_t>::max() ? 1 : *runEnd + 1;
      continue;
    }
    live_.insert(id);
    return id;
  }
}

// The id leaves the live set for the recent record, so NewId skips it and a late click on it is
// recognised as harmless.
void Model::Retire(std::int32_t id) {
  live_.erase(id);
  recent_.Add(id);
}

// Drops null slots and renumbers each child's slot, which Remove and MoveToEnd use as the index
// into children.
void Model::Compact(Node& parent) {
  std::erase(parent.children, nullptr);
  for (std::size_t i = 0; i < parent.children.size(); ++i) parent.children[i]->slot = i;
  parent.emptySlots = 0;
}

void Model::Changed() {
  const auto now = Clock::now();
  // The first change since the last Publish keeps its time, while `last` moves with every change,
  // so the loop can both debounce and cap the delay.
  if (!pending_.dirty) {
    pending_.dirty = true;
    pending_.first = now;
  }
  pending_.last = now;
  waker_->Wake();
}

std::shared_ptr<Node> Model::Add(Node* parent, Kind kind, std::string_view title, std::string_view tooltip,
                                 bool checked) {
  auto node = std::make_shared<Node>();
  node->kind = kind;
  node->title = std::string(title);
  node->label = MenuLabel(title);
  node->tooltip = RepairUtf8(tooltip);
  node->checked = checked;
  std::lock_guard lock(mu_);
  Node& under = parent == nullptr ? *root_ : *parent;
  // Under a removed parent the node comes back already removed, with no id and outside the tree.
  if (under.removed) {
    node->removed = true;
    return node;
  }
  if (!under.parent) {
    // Hosts take a known id's kind as fixed: a new sub-menu parent gets a new id.
    Retire(under.id);
    under.id = NewId();
    under.parent = true;
    GivePlaceholder(under);
  }
  node->id = NewId();
  node->up = &under;
  node->slot = under.children.size();
  under.children.push_back(node);
  Changed();
  return node;
}

std::vector<std::shared_ptr<Node>> Model::Remove(Node& node) {
  std::vector<std::shared_ptr<Node>> out;
  std::lock_guard lock(mu_);
  // Nothing to do for a removed node or one with no parent, such as the root.
  if (node.removed || node.up == nullptr) return out;
  Node& up = *node.up;
  out.push_back(std::move(up.children[node.slot]));
  // The parent is compacted once empty slots exceed half: with 4 children, the third removal gives
  // 3*2 > 4, leaving one child.
  if (++up.emptySlots * 2 > up.children.size()) Compact(up);
  MarkRemoved(node, out);
  // In id order, so that a sub-menu's ids are remembered as a few runs.
  std::vector<std::int32_t> ids;
  ids.reserve(out.size());
  for (const auto& removed : out) {
    ids.push_back(removed->id);
    if (removed->placeholderId != 0) ids.push_back(removed->placeholderId);
  }
  std::sort(ids.begin(), ids.end());
  for (std::int32_t id : ids) Retire(id);
  Changed();
  return out;
}

void Model::GivePlaceholder(Node& node) {
  // Only an on-demand parent gets a placeholder, and only once; a leaf set on demand gets its
  // placeholder when Add makes it a parent.
  if (node.childrenOnDemand && node.parent && node.placeholderId == 0) node.placeholderId = NewId();
}

void Model::SetChildrenOnDemand(Node& node) {
  std::lock_guard lock(mu_);
  if (node.removed || node.childrenOnDemand) return;
  node.childrenOnDemand = true;
  GivePlaceholder(node);
  Changed();
}

void Model::MoveToEnd(Node& node) {
  std::lock_guard lock(mu_);
  if (node.removed || node.up == nullptr) return;
  Node& up = *node.up;
  if (node.slot + 1 == up.children.size()) return;
  std::shared_ptr<Node> moved = std::move(up.children[node.slot]);
  ++up.emptySlots;
  node.slot = up.children.size();
  up.children.push_back(std::move(moved));
  if (up.emptySlots * 2 > up.children.size()) Compact(up);
  Changed();
}

// `change` runs under mu_ and reports whether it altered anything. It must not call back into the
// Model, whose mutex is not recursive.
void Model::Update(Node& node, const std::function<bool(Node&)>& change) {
  std::lock_guard lock(mu_);
  if (node.removed) return;
  if (change(node)) Changed();
}

void Model::SetTrayPixmaps(std::shared_ptr<const std::vector<Pixmap>> pixmaps) {
  std::lock_guard lock(mu_);
  // The same image again (the icon is set whenever the state may have changed): hosts would
  // fetch and redraw it for nothing.
  if (tray_.pixmaps && pixmaps && *tray_.pixmaps == *pixmaps) return;
  // A null on either side always counts as a change.
  tray_.pixmaps = std::move(pixmaps);
  Changed();
}

void Model::SetTrayIconDescription(std::string_view description) {
  std::string repaired = RepairUtf8(description);
  std::lock_guard lock(mu_);
  if (tray_.iconDescription == repaired) return;
  tray_.iconDescription = std::move(repaired);
  Changed();
}

void Model::SetTrayTitle(std::string_view title) {
  std::string repaired = RepairUtf8(title);
  std::lock_guard lock(mu_);
  if (tray_.title == repaired) return;
  tray_.title = std::move(repaired);
  Changed();
}

void Model::SetTrayTooltip(std::optional<std::string_view> title, std::string_view text) {
  std::optional<std::string> repairedTitle;
  if (title) repairedTitle = RepairUtf8(*title);
  std::string repaired = RepairUtf8(text);
  std::lock_guard lock(mu_);
  if (tray_.tooltipTitle == repairedTitle && tray_.tooltip == repaired) return;
  tray_.tooltipTitle = std::move(repairedTitle);
  tray_.tooltip = std::move(repaired);
  Changed();
}

void Model::Hold() {
  std::lock_guard lock(mu_);
  ++pending_.holds;
}

// Holds floor at zero. Only releasing the last hold with changes pending wakes the loop, since the
// loop delays publishing while holds remain.
void Model::Unhold() {
  std::lock_guard lock(mu_);
  if (pending_.holds > 0) --pending_.holds;
  if (pending_.holds == 0 && pending_.dirty) waker_->Wake();
}

PendingChanges Model::Pending() const {
  std::lock_guard lock(mu_);
  return pending_;
}

bool Model::RecentlyRemoved(std::int32_t id) const {
  std::lock_guard lock(mu_);
  return recent_.Contains(id);
}

void Model::SetNextIdForTesting(std::int32_t next) {
  std::lock_guard lock(mu_);
  next_id_ = next;
}

// Copies `shared` and, depth first, its subtree into `out.nodes` under their ids. Each child is
// written before its parent's entry, so the separator pass below can adjust the child's published
// props.
void Model::PublishNode(const std::shared_ptr<Node>& shared, std::int32_t parentId, Snapshot& out) const {
  const Node& node = *shared;
  PublishedNode published;
  published.id = node.id;
  published.parent = parentId;
  published.props.kind = node.kind;
  published.props.parent = node.parent;
  published.props.root = &node == root_.get();
  published.props.label = node.label;
  published.props.tooltip = node.tooltip;
  published.props.enabled = node.enabled;
  published.props.visible = node.visible;
  published.props.checked = node.checked;
  published.props.onDemand = node.childrenOnDemand && node.parent;
  if (published.props.onDemand && node.placeholderId != 0) {
    // Not among the children: hosts get it in their place until the sub-menu is opened.
    published.placeholder = node.placeholderId;
    PublishedNode& placeholder = out.nodes[node.placeholderId];
    placeholder.id = node.placeholderId;
    placeholder.parent = node.id;
    placeholder.props.label = kPlaceholderLabel;
    placeholder.props.enabled = false;
  }
  published.props.icon = node.icon;
  published.children.reserve(node.children.size());
  // Separators that would lead, trail or double up among the visible entries are not shown.
  bool afterSeparator = true;
  // For [s1, A, s2, s3, B, s4], s1 is hidden as leading and s3 as doubled. s4 is kept here and
  // hidden after the loop as trailing, which leaves A s2 B.
  std::int32_t lastShownSeparator = 0;
  for (const auto& child : node.children) {
    if (!child) continue;  // an empty slot left by a removal
    PublishNode(child, node.id, out);
    published.children.push_back(child->id);
    ItemProps& props = out.nodes[child->id].props;
    if (!props.visible) continue;
    if (props.kind == Kind::kSeparator) {
      if (afterSeparator) {
        props.visible = false;
      } else {
        afterSeparator = true;
        lastShownSeparator = child->id;
      }
    } else {
      afterSeparator = false;
    }
  }
  if (afterSeparator && lastShownSeparator != 0) out.nodes[lastShownSeparator].props.visible = false;
  // The root carries no node pointer, so an event on it finds no target.
  if (&node != root_.get()) published.node = shared;
  out.nodes[node.id] = std::move(published);
}

Snapshot Model::Publish() {
  Snapshot out;
  std::lock_guard lock(mu_);
  // The one extra slot is for the root, whose id never comes from NewId.
  out.nodes.reserve(live_.size() + 1);
  PublishNode(root_, -1, out);
  out.tray = tray_;
  // Only the dirty flag is cleared; the next Changed restarts `first`, and holds carry over.
  pending_.dirty = false;
  return out;
}

}  // namespace quorvel::systray::detail
