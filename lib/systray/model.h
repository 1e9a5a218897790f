#pragma once

// The wanted menu: what the program asked for, changed from any thread under one short lock.
// The loop takes a Snapshot of it at each publish.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "lib/systray/retired_ids.h"
#include "lib/systray/snapshot.h"

namespace quorvel::systray::detail {

struct Attachment;
using Clock = std::chrono::steady_clock;

class Node {
 public:
  // Guarded by Model::mu_.
  std::int32_t id = 0;
  Kind kind = Kind::kItem;
  bool parent = false;
  bool removed = false;
  std::string title;
  std::string label;
  std::string tooltip;
  bool visible = true;
  bool enabled = true;
  bool checked = false;
  bool childrenOnDemand = false;
  // The id of the stand-in entry an on-demand sub-menu shows until it is opened (0: none yet).
  std::int32_t placeholderId = 0;
  std::shared_ptr<const std::vector<std::uint8_t>> icon;
  // Removed children leave an empty slot until more than half are empty, so that taking N entries
  // out one by one costs O(N) (see Model::Remove).
  std::vector<std::shared_ptr<Node>> children;
  std::size_t emptySlots = 0;
  std::size_t slot = 0;  // index in up->children
  Node* up = nullptr;

  // Guarded by the click lock (click_state.h).
  std::shared_ptr<Attachment> attachment;
  bool clicksClosed = false;
  int programClicks = 0;  // program-sent clicks waiting on this entry
};

// Wakes the loop; cheap when a wake is already pending.
class Waker {
 public:
  Waker();
  ~Waker();
  Waker(const Waker&) = delete;
  Waker& operator=(const Waker&) = delete;
  void Wake();
  // Loop side: clears the pending wake (call before looking at what changed).
  void Drain();
  int Fd() const { return fd_; }

 private:
  int fd_ = -1;
  std::atomic<bool> pending_{false};
};

struct PendingChanges {
  bool dirty = false;
  Clock::time_point first;  // first change not yet published
  Clock::time_point last;   // latest change
  int holds = 0;
};

class Model {
 public:
  explicit Model(std::shared_ptr<Waker> waker);

  // Program side (any thread).
  std::shared_ptr<Node> Add(Node* parent, Kind kind, std::string_view title, std::string_view tooltip, bool checked);
  // Returns the nodes taken out (the entry and everything under it); empty when already removed.
  std::vector<std::shared_ptr<Node>> Remove(Node& node);
  // Moves a live node behind its last sibling, keeping its id and sub-tree.
  void MoveToEnd(Node& node);
  // Applies `change` to a live node; `change` returns whether anything changed.
  void Update(Node& node, const std::function<bool(Node&)>& change);
  void SetChildrenOnDemand(Node& node);
  template <class T>
  T Read(const Node& node, T Node::*field) const {
    std::lock_guard lock(mu_);
    return node.*field;
  }
  void SetTrayPixmaps(std::shared_ptr<const std::vector<Pixmap>> pixmaps);
  void SetTrayTitle(std::string_view title);
  void SetTrayIconDescription(std::string_view description);
  // No title: the tooltip's title follows the tray's.
  void SetTrayTooltip(std::optional<std::string_view> title, std::string_view text);
  void Hold();
  void Unhold();

  // Loop side.
  PendingChanges Pending() const;
  Snapshot Publish();
  bool RecentlyRemoved(std::int32_t id) const;

  // Tests: where the id counter continues.
  void SetNextIdForTesting(std::int32_t next);

 private:
  std::int32_t NewId();               // mu_ held
  void Retire(std::int32_t id);       // mu_ held
  void GivePlaceholder(Node& node);   // mu_ held: an id for its stand-in entry, when on demand
  static void Compact(Node& parent);  // mu_ held: drops the empty slots
  void Changed();                     // mu_ held
  void PublishNode(const std::shared_ptr<Node>& node, std::int32_t parentId, Snapshot& out) const;

  std::shared_ptr<Waker> waker_;
  mutable std::mutex mu_;
  std::shared_ptr<Node> root_;
  std::int32_t next_id_ = 1;
  std::unordered_set<std::int32_t> live_;
  RetiredIds recent_;
  TrayProps tray_;
  PendingChanges pending_;
};

}  // namespace quorvel::systray::detail
