/*
 * A test double for the event bus that records each published event and the handlers for each
 * type, and runs handlers only when Deliver is called. Every method takes mu_. Publish and Deliver
 * copy the observer or the handler list under the lock and call them after releasing it, so a
 * callback can call back into the fake without deadlocking on the non-recursive mutex.
 */
#include "internal/eventbus/testing/fake_event_bus.h"

#include <utility>

namespace quorvel::eventbus::fakes {

void FakeEventBus::Publish(const Event& event) {
  std::function<void(const Event&)> observer;
  {
    std::lock_guard lock(mu_);
    published_.push_back(event);
    observer = observer_;
  }
  if (observer) observer(event);
}

void FakeEventBus::OnPublish(std::function<void(const Event& event)> observer) {
  std::lock_guard lock(mu_);
  observer_ = std::move(observer);
}

void FakeEventBus::Subscribe(const EventType& type, Handler handler) {
  std::lock_guard lock(mu_);
  handlers_[type].push_back(std::move(handler));
}

void FakeEventBus::Unsubscribe(const EventType& type) {
  std::lock_guard lock(mu_);
  handlers_.erase(type);
}

std::vector<Event> FakeEventBus::Published() const {
  std::lock_guard lock(mu_);
  return published_;
}

std::vector<EventType> FakeEventBus::PublishedTypes() const {
  std::lock_guard lock(mu_);
  std::vector<EventType> types;
  for (const auto& event : published_) types.push_back(event.Type);
  return types;
}

bool FakeEventBus::Subscribed(const EventType& type) const {
  std::lock_guard lock(mu_);
  auto it = handlers_.find(type);
  return it != handlers_.end() && !it->second.empty();
}

int FakeEventBus::Deliver(const Event& event) {
  std::vector<Handler> handlers;
  {
    std::lock_guard lock(mu_);
    // Handlers run from a copy, so a handler that subscribes or unsubscribes does not change this
    // delivery.
    if (auto it = handlers_.find(event.Type); it != handlers_.end()) handlers = it->second;
  }
  for (const auto& handler : handlers) handler(event);
  return static_cast<int>(handlers.size());
}

}  // namespace quorvel::eventbus::fakes
