#include "lib/notifications/condition_notifier.h"

#include <map>
#include <mutex>
#include <utility>

namespace quorvel::notifications {

struct ConditionNotifier::State {
  struct Slot {
    bool raised = false;
    std::uint32_t shownId = 0;  // the server's id of the key's last notification; 0 for none
  };
  std::mutex mu;
  std::map<std::string, Slot> slots;
};

ConditionNotifier::ConditionNotifier(Client& client) : client_(client), state_(std::make_shared<State>()) {}

// Callbacks still on their way find the state gone and do nothing.
ConditionNotifier::~ConditionNotifier() = default;

bool ConditionNotifier::Raise(const std::string& key, Notification notification, ActionHandler onAction) {
  {
    std::lock_guard lock(state_->mu);
    if (std::exchange(state_->slots[key].raised, true)) return false;
  }
  Show(key, std::move(notification), std::move(onAction));
  return true;
}

void ConditionNotifier::Clear(const std::string& key) {
  std::lock_guard lock(state_->mu);
  auto it = state_->slots.find(key);
  if (it != state_->slots.end()) it->second.raised = false;
}

bool ConditionNotifier::Raised(const std::string& key) const {
  std::lock_guard lock(state_->mu);
  auto it = state_->slots.find(key);
  return it != state_->slots.end() && it->second.raised;
}

void ConditionNotifier::Announce(const std::string& key, Notification notification, ActionHandler onAction) {
  Show(key, std::move(notification), std::move(onAction));
}

void ConditionNotifier::Show(const std::string& key, Notification notification, ActionHandler onAction) {
  {
    std::lock_guard lock(state_->mu);
    notification.replacesId = state_->slots[key].shownId;
  }
  const std::weak_ptr<State> weak = state_;
  // Both callbacks run on the client's thread, one after the other.
  auto shownAs = std::make_shared<std::uint32_t>(0);
  Callbacks callbacks;
  callbacks.sent = [weak, key, shownAs](Result<std::uint32_t> id) {
    auto state = weak.lock();
    if (!state || !id) return;
    *shownAs = *id;
    std::lock_guard lock(state->mu);
    state->slots[key].shownId = *id;
  };
  callbacks.closed = [weak, key, shownAs](CloseReason) {
    auto state = weak.lock();
    if (!state) return;
    std::lock_guard lock(state->mu);
    // Gone from the screen: the next one is new (some servers hand a closed id out again).
    auto& slot = state->slots[key];
    if (slot.shownId == *shownAs) slot.shownId = 0;
  };
  callbacks.action = std::move(onAction);
  client_.Notify(notification, std::move(callbacks));
}

}  // namespace quorvel::notifications
