#pragma once

// In-process publish and subscribe. Publishing never waits: each handler call runs apart from the
// publisher, with its own copy of the event, on a small pool of threads. The cost of a burst is
// bounded: a "refresh_resources" handler has at most one call running and one waiting (repeats
// merge into the waiting one, which takes the latest event); other calls wait in a bounded queue
// and those that find it full are dropped and logged. Destroying the bus drops the calls not yet
// started and waits for the running ones.

#include <any>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <shared_mutex>
#include <string>
#include <vector>

namespace quorvel::eventbus {

using EventType = std::string;

inline const EventType kRefreshResources = "refresh_resources";
inline const EventType kAddOrganization = "add_organization";

struct Event {
  EventType Type;
  std::string Name;
  std::any Payload;  // empty when the event carries none; text for "add_organization"
};

using Handler = std::function<void(Event)>;

class PublishSubscriber {
 public:
  virtual ~PublishSubscriber() = default;
  virtual void Publish(const Event& event) = 0;
  virtual void Subscribe(const EventType& type, Handler handler) = 0;
  virtual void Unsubscribe(const EventType& type) = 0;
};

class HandlerPool;

class EventBus final : public PublishSubscriber {
 public:
  struct Limits {
    std::size_t workers = 4;  // handler calls running at once
    std::size_t queued = 64;  // calls waiting for a worker, merged refreshes not counted
  };

  EventBus();
  explicit EventBus(Limits limits);
  EventBus(const EventBus&) = delete;
  EventBus& operator=(const EventBus&) = delete;
  // Waits for the running handler calls; not to be called from a handler.
  ~EventBus() override;

  void Publish(const Event& event) override;
  void Subscribe(const EventType& type, Handler handler) override;
  void Unsubscribe(const EventType& type) override;

 private:
  struct Subscription;

  std::map<EventType, std::vector<std::shared_ptr<Subscription>>> subscribers_;
  std::shared_mutex mutex_;
  std::unique_ptr<HandlerPool> pool_;
};

}  // namespace quorvel::eventbus
