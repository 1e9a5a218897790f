#include "lib/systray/clicks.h"

#include <algorithm>
#include <exception>
#include <string>

#include "lib/plainlog/plainlog.h"
#include "lib/systray/click_state.h"
#include "lib/systray/model.h"
#include "lib/systray/tray.h"

namespace quorvel::systray {
namespace detail {
namespace {

void RunHandler(const Attachment& attachment) {
  try {
    attachment.handler();
  } catch (const std::exception& e) {
    plainlog::Printf("tray click handler failed: {}", e.what());
  } catch (...) {
    plainlog::Print("tray click handler failed with an unknown exception");
  }
}

// Worker threads running a handler now. Click lock held.
int& Workers() {
  static int workers = 0;
  return workers;
}

// A worker's handler has returned: the lane and the worker are free again.
void Finish(LaneState& lane) {
  std::lock_guard lock(ClickMutex());
  lane.busy = false;
  lane.runner = {};
  --Workers();
  NotifyClicks();
}

// Whether a click on the lane can start now: on a serving thread or on a free worker. Click lock held.
bool CanStart(const LaneState& lane) { return (lane.servers > 0 && !lane.handoff) || Workers() < kMaxClickWorkers; }

// Marks the lane busy and starts the attachment's handler on a serving thread or a worker thread
// of its own. Click lock held; CanStart holds. Returns false (lane left free) when no thread could
// be started.
bool Start(const std::shared_ptr<Attachment>& attachment) {
  LaneState& lane = *attachment->lane;
  lane.busy = true;
  if (lane.servers > 0 && !lane.handoff) {
    lane.handoff = attachment;
    NotifyClicks();
    return true;
  }
  try {
    std::thread([running = attachment]() mutable {
      const std::shared_ptr<LaneState> state = running->lane;
      {
        std::lock_guard lock(ClickMutex());
        state->runner = std::this_thread::get_id();
      }
      RunHandler(*running);
      // Whatever the handler holds goes while the lane is still busy: whoever waits for the lane
      // (its destructor) may free what the handler's captures point to as soon as it is free.
      running.reset();
      Finish(*state);
    }).detach();
    ++Workers();
    return true;
  } catch (const std::exception& e) {
    lane.busy = false;
    plainlog::Printf("tray click dropped: cannot start a thread: {}", e.what());
    return false;
  }
}

std::shared_ptr<Attachment> Live(const Node& node) {
  auto attachment = node.attachment;
  if (!attachment || attachment->detached || attachment->lane->closed) return nullptr;
  return attachment;
}

void DetachLocked(Attachment& attachment) {
  attachment.detached = true;
  if (auto node = attachment.node.lock(); node && node->attachment.get() == &attachment) {
    node->attachment.reset();
  }
}

}  // namespace

namespace {

// Never destroyed: a detached handler thread may still signal while static objects are destroyed
// at exit.
template <class T>
union Immortal {
  T value;
  Immortal() : value() {}
  ~Immortal() {}
};

}  // namespace

std::mutex& ClickMutex() {
  static Immortal<std::mutex> mutex;
  return mutex.value;
}

std::condition_variable_any& ClickChanged() {
  static Immortal<std::condition_variable_any> changed;
  return changed.value;
}

std::uint64_t& ClickGeneration() {
  static std::uint64_t generation = 0;
  return generation;
}

void NotifyClicks() {
  ++ClickGeneration();
  ClickChanged().notify_all();
}

bool HasWaiters(const Node& node) { return node.programClicks > 0; }

Delivery DeliverUserClick(Node& node) {
  std::lock_guard lock(ClickMutex());
  if (node.clicksClosed) return Delivery::kDropped;
  auto attachment = Live(node);
  if (!attachment || attachment->lane->busy) return Delivery::kDropped;
  if (!CanStart(*attachment->lane)) return Delivery::kNoWorker;
  return Start(attachment) ? Delivery::kStarted : Delivery::kDropped;
}

void CloseClicks(const std::vector<std::shared_ptr<Node>>& nodes) {
  std::lock_guard lock(ClickMutex());
  bool waited = false;
  for (const auto& node : nodes) {
    node->clicksClosed = true;
    if (node->attachment) DetachLocked(*node->attachment);
    waited = waited || HasWaiters(*node);
  }
  if (waited) NotifyClicks();
}

bool SendProgramClick(Node& node, std::stop_token stop) {
  std::unique_lock lock(ClickMutex());
  ++node.programClicks;
  struct Done {
    Node& node;
    ~Done() { --node.programClicks; }  // the lock is held on every return
  } done{node};
  std::shared_ptr<LaneState> queuedOn;
  std::uint64_t queuedOrder = 0;
  // Leaving a queue may let the next waiter of that lane go: wake it.
  const auto leaveQueue = [&] {
    if (!queuedOn) return;
    queuedOn->waiting.erase(queuedOn->waiting.find(queuedOrder));
    queuedOn.reset();
    NotifyClicks();
  };
  while (true) {
    if (node.clicksClosed || stop.stop_requested()) {
      leaveQueue();
      NotifyClicks();
      return false;
    }
    auto attachment = Live(node);
    // Detached while waiting: a place kept in the old lane's queue would hold back the clicks that
    // other entries of that lane send.
    if (!attachment) leaveQueue();
    if (attachment && (queuedOn != attachment->lane || queuedOrder != attachment->order)) {
      leaveQueue();
      queuedOn = attachment->lane;
      queuedOrder = attachment->order;
      queuedOn->waiting.insert(queuedOrder);
    }
    // A program's click waits for a free worker as it waits for its lane.
    if (attachment && !attachment->lane->busy && *attachment->lane->waiting.begin() == queuedOrder &&
        CanStart(*attachment->lane)) {
      leaveQueue();
      if (Start(attachment)) return true;
    }
    const std::uint64_t seen = ClickGeneration();
    ClickChanged().wait(lock, stop, [&] { return ClickGeneration() != seen; });
  }
}

}  // namespace detail

using detail::Attachment;
using detail::ClickChanged;
using detail::ClickMutex;
using detail::LaneState;
using detail::NotifyClicks;

ClickSubscription::ClickSubscription(std::shared_ptr<Attachment> attachment) : attachment_(std::move(attachment)) {}

ClickSubscription::ClickSubscription(ClickSubscription&& other) noexcept : attachment_(std::move(other.attachment_)) {}

ClickSubscription& ClickSubscription::operator=(ClickSubscription&& other) noexcept {
  if (this != &other) {
    Detach();
    attachment_ = std::move(other.attachment_);
  }
  return *this;
}

ClickSubscription::~ClickSubscription() { Detach(); }

void ClickSubscription::Detach() {
  if (!attachment_) return;
  {
    std::lock_guard lock(ClickMutex());
    detail::DetachLocked(*attachment_);
    // Only a program click waiting on this entry cares (it leaves the lane's queue).
    if (auto node = attachment_->node.lock(); node && detail::HasWaiters(*node)) NotifyClicks();
  }
  attachment_.reset();
}

bool ClickSubscription::Attached() const {
  if (!attachment_) return false;
  std::lock_guard lock(ClickMutex());
  return !attachment_->detached && !attachment_->lane->closed;
}

Lane::Lane() : state_(std::make_shared<LaneState>()) {}

Lane::~Lane() {
  if (!state_) return;
  Close();
  std::unique_lock lock(ClickMutex());
  if (state_->runner == std::this_thread::get_id()) return;
  ClickChanged().wait(lock, [&] { return !state_->busy; });
}

Lane::Lane(Lane&& other) noexcept : state_(std::move(other.state_)) {}

Lane& Lane::operator=(Lane&& other) noexcept {
  if (this != &other) {
    Lane dying(std::move(*this));
    state_ = std::move(other.state_);
  }
  return *this;
}

ClickSubscription Lane::Attach(MenuItem& item, ClickHandler handler) {
  if (!state_) return ClickSubscription();
  detail::Node& node = *item.node_;
  std::lock_guard lock(ClickMutex());
  if (node.clicksClosed || state_->closed || !handler) return ClickSubscription();
  if (node.attachment) detail::DetachLocked(*node.attachment);
  auto attachment = std::make_shared<Attachment>();
  attachment->lane = state_;
  attachment->handler = std::move(handler);
  attachment->order = state_->nextOrder++;
  attachment->node = item.node_;
  node.attachment = attachment;
  auto& all = state_->attachments;
  if (all.size() >= state_->compactAt) {
    std::erase_if(all, [](const std::weak_ptr<Attachment>& a) {
      auto locked = a.lock();
      return !locked || locked->detached;
    });
    // Next time at twice the live ones: attaching N entries to one lane stays O(N).
    state_->compactAt = std::max<std::size_t>(32, all.size() * 2);
  }
  all.push_back(attachment);
  if (detail::HasWaiters(node)) NotifyClicks();  // a program click waited for a handler
  return ClickSubscription(std::move(attachment));
}

void Lane::Serve(std::stop_token stop) {
  const std::shared_ptr<LaneState> lane = state_;
  if (!lane) return;
  std::unique_lock lock(ClickMutex());
  ++lane->servers;
  while (true) {
    ClickChanged().wait(lock, stop, [&] { return lane->closed || lane->handoff != nullptr; });
    if (lane->handoff) {
      const auto attachment = std::move(lane->handoff);
      lane->handoff.reset();
      lane->runner = std::this_thread::get_id();
      lock.unlock();
      detail::RunHandler(*attachment);
      lock.lock();
      lane->busy = false;
      lane->runner = {};
      NotifyClicks();
      continue;
    }
    break;
  }
  --lane->servers;
  // A click handed over just as the last server left still runs, if a worker is free.
  if (lane->handoff && lane->servers == 0) {
    auto attachment = std::move(lane->handoff);
    lane->handoff.reset();
    lane->busy = false;
    if (!detail::CanStart(*lane)) {
      plainlog::Print("tray click dropped: every click worker is busy");
      NotifyClicks();
    } else if (!detail::Start(attachment)) {
      NotifyClicks();
    }
  }
}

void Lane::Close() {
  if (!state_) return;
  std::lock_guard lock(ClickMutex());
  if (state_->closed) return;
  state_->closed = true;
  for (const auto& weak : state_->attachments) {
    if (auto attachment = weak.lock()) detail::DetachLocked(*attachment);
  }
  state_->attachments.clear();
  // Program clicks on its entries are in its queue; servers wait for the close.
  if (state_->servers > 0 || !state_->waiting.empty()) NotifyClicks();
}

bool Lane::Busy() const {
  if (!state_) return false;
  std::lock_guard lock(ClickMutex());
  return state_->busy;
}

std::size_t Lane::WaitingClicks() const {
  if (!state_) return 0;
  std::lock_guard lock(ClickMutex());
  return state_->waiting.size();
}

bool Lane::Closed() const {
  if (!state_) return true;
  std::lock_guard lock(ClickMutex());
  return state_->closed;
}

}  // namespace quorvel::systray
