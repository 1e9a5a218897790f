#pragma once

// In-process publish and subscribe. Publishing never waits: each handler call runs on a thread
// of its own with its own copy of the event.

#include <any>
#include <functional>
#include <map>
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

// Travels inside an "add_organization" event as JSON text.
struct PayloadAddOrganization {
  std::string Token;
  std::string OrgSubdomain;
};

using Handler = std::function<void(Event)>;

class PublishSubscriber {
 public:
  virtual ~PublishSubscriber() = default;
  virtual void Publish(const Event& event) = 0;
  virtual void Subscribe(const EventType& type, Handler handler) = 0;
  virtual void Unsubscribe(const EventType& type) = 0;
};

class EventBus final : public PublishSubscriber {
 public:
  void Publish(const Event& event) override;
  void Subscribe(const EventType& type, Handler handler) override;
  void Unsubscribe(const EventType& type) override;

 private:
  std::map<EventType, std::vector<Handler>> subscribers_;
  std::shared_mutex mutex_;
};

}  // namespace quorvel::eventbus
