#include "internal/eventbus/eventbus.h"

#include <mutex>
#include <thread>

#include "lib/errorreport/guard.h"

namespace quorvel::eventbus {

void EventBus::Publish(const Event& event) {
  std::shared_lock lock(mutex_);
  auto it = subscribers_.find(event.Type);
  if (it == subscribers_.end()) return;
  for (const Handler& handler : it->second) {
    try {
      // Detached: the bus neither waits for a handler nor learns its outcome.
      std::thread([handler, event] {
        errorreport::RunGuarded("event handler " + event.Type, [&] { handler(event); });
      }).detach();
    } catch (...) {
      // The task could not start (the process is out of threads): that call is lost and
      // reported like a task that failed, and the publisher carries on.
      errorreport::ReportCurrentFailure("event handler " + event.Type);
    }
  }
}

void EventBus::Subscribe(const EventType& type, Handler handler) {
  std::unique_lock lock(mutex_);
  subscribers_[type].push_back(std::move(handler));
}

void EventBus::Unsubscribe(const EventType& type) {
  std::unique_lock lock(mutex_);
  subscribers_.erase(type);
}

}  // namespace quorvel::eventbus
