/*
 * Delivers each published event to every subscription of its type through a HandlerPool. Tasks
 * hold shared pointers to their Subscription, so Unsubscribe can erase it while calls are still
 * running. Publish takes the map's shared lock, while Subscribe and Unsubscribe take it
 * exclusively. Refresh events go through each subscription's lane, so one drain task handles them
 * one after another.
 */
#include "internal/eventbus/eventbus.h"

#include <mutex>
#include <optional>
#include <utility>

#include "internal/eventbus/handler_pool.h"
#include "lib/errorreport/guard.h"

namespace quorvel::eventbus {
namespace {

// Handling a refresh again reads the latest state, so repeats published meanwhile merge.
bool Merges(const EventType& type) { return type == kRefreshResources; }

}  // namespace

struct EventBus::Subscription {
  explicit Subscription(Handler h) : handler(std::move(h)) {}

  void Call(const Event& event) const {
    errorreport::RunGuarded("event handler " + event.Type, [&] { handler(event); });
  }

  const Handler handler;
  // For merging types: one call running, at most one event waiting.
  std::mutex lane;
  bool running = false;
  std::optional<Event> waiting;
};

EventBus::EventBus() : EventBus(Limits{}) {}

EventBus::EventBus(Limits limits) : pool_(std::make_unique<HandlerPool>(limits.workers, limits.queued)) {}

EventBus::~EventBus() { pool_->Stop(); }

void EventBus::Publish(const Event& event) {
  std::shared_lock lock(mutex_);
  auto it = subscribers_.find(event.Type);
  if (it == subscribers_.end()) return;
  for (const auto& subscription : it->second) {
    if (!Merges(event.Type)) {
      // The task copies both the shared pointer and the event, so each handler gets its own copy
      // and the subscription outlives an Unsubscribe.
      pool_->Submit([subscription, event] { subscription->Call(event); }, event.Type);
      continue;
    }
    std::unique_lock lane(subscription->lane);
    if (subscription->running) {
      // Overwriting keeps only the latest: three refreshes published during a running call leave
      // only the third waiting.
      subscription->waiting = event;
      continue;
    }
    subscription->running = true;
    // The lane is released before submitting, so the lane is not held while handing the drain to
    // the pool.
    lane.unlock();
    // The running call takes the waiting events in turn until none is left.
    auto drain = [subscription, event] {
      std::optional<Event> next = event;
      while (next) {
        subscription->Call(*next);
        std::lock_guard relock(subscription->lane);
        // Taking the waiting event and clearing running happen under the same lock as Publish's
        // check, so a newly waiting event is never left without a drain to run it.
        next = std::exchange(subscription->waiting, std::nullopt);
        if (!next) subscription->running = false;
      }
    };
    // If the pool refuses the drain, running is cleared and any waiting event is discarded, so
    // later refreshes can start a drain again.
    if (!pool_->Submit(std::move(drain), event.Type, /*reserved=*/true)) {
      std::lock_guard relock(subscription->lane);
      subscription->running = false;
      subscription->waiting.reset();
    }
  }
}

void EventBus::Subscribe(const EventType& type, Handler handler) {
  std::unique_lock lock(mutex_);
  subscribers_[type].push_back(std::make_shared<Subscription>(std::move(handler)));
}

void EventBus::Unsubscribe(const EventType& type) {
  std::unique_lock lock(mutex_);
  subscribers_.erase(type);
}

}  // namespace quorvel::eventbus
