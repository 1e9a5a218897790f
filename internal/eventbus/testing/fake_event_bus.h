#pragma once

// A PublishSubscriber for tests: keeps what was published and who subscribed, and hands an event
// to the subscribers only when the test says so (Deliver), on the test's thread.

#include <functional>
#include <map>
#include <mutex>
#include <vector>

#include "internal/eventbus/eventbus.h"

namespace quorvel::eventbus::fakes {

class FakeEventBus final : public PublishSubscriber {
 public:
  void Publish(const Event& event) override;
  void Subscribe(const EventType& type, Handler handler) override;
  void Unsubscribe(const EventType& type) override;

  // Called with each event as it is published, on the publisher's thread (to merge several fakes
  // into one journal).
  void OnPublish(std::function<void(const Event& event)> observer);
  std::vector<Event> Published() const;
  std::vector<EventType> PublishedTypes() const;
  bool Subscribed(const EventType& type) const;
  // Runs every handler subscribed to the event's type, one after the other; returns how many ran.
  int Deliver(const Event& event);

 private:
  mutable std::mutex mu_;
  std::vector<Event> published_;
  std::function<void(const Event&)> observer_;
  std::map<EventType, std::vector<Handler>> handlers_;
};

}  // namespace quorvel::eventbus::fakes
