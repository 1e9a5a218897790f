#include "lib/notifications/condition_notifier.h"

#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

namespace quorvel::notifications {

struct ConditionNotifier::State {
  struct Slot {
    bool raised = false;
    std::uint32_t shownId = 0;  // the server's id of the key's last notification; 0 for none
    // Shows counted per key; those up to `withdrawnUpTo` are closed as soon as their id is known.
    std::uint64_t shows = 0;
    std::uint64_t withdrawnUpTo = 0;
  };
  std::mutex mu;
  std::map<std::string, Slot> slots;
  bool closed = false;  // at exit: nothing is shown any more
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

void ConditionNotifier::Withdraw(const std::string& key) {
  std::uint32_t shown = 0;
  {
    std::lock_guard lock(state_->mu);
    auto it = state_->slots.find(key);
    if (it == state_->slots.end()) return;
    it->second.raised = false;
    it->second.withdrawnUpTo = it->second.shows;
    shown = std::exchange(it->second.shownId, 0);
  }
  if (shown != 0) client_.Close(shown);
}

bool ConditionNotifier::Raised(const std::string& key) const {
  std::lock_guard lock(state_->mu);
  auto it = state_->slots.find(key);
  return it != state_->slots.end() && it->second.raised;
}

void ConditionNotifier::Announce(const std::string& key, Notification notification, ActionHandler onAction) {
  Show(key, std::move(notification), std::move(onAction));
}

void ConditionNotifier::CloseAll(std::chrono::milliseconds bound) {
  std::vector<std::uint32_t> shown;
  {
    std::lock_guard lock(state_->mu);
    state_->closed = true;
    for (auto& [key, slot] : state_->slots) {
      slot.raised = false;
      slot.withdrawnUpTo = slot.shows;
      if (const std::uint32_t id = std::exchange(slot.shownId, 0); id != 0) shown.push_back(id);
    }
  }
  // Counted down on the client's thread; shared, so that a late answer finds it alive.
  struct Pending {
    std::mutex mu;
    std::condition_variable done;
    std::size_t left = 0;
  };
  auto pending = std::make_shared<Pending>();
  pending->left = shown.size();
  for (std::uint32_t id : shown) {
    client_.Close(id, [pending](bool) {
      std::lock_guard lock(pending->mu);
      if (--pending->left == 0) pending->done.notify_all();
    });
  }
  std::unique_lock lock(pending->mu);
  pending->done.wait_for(lock, bound, [&] { return pending->left == 0; });
}

void ConditionNotifier::Show(const std::string& key, Notification notification, ActionHandler onAction) {
  std::uint64_t show = 0;
  {
    std::lock_guard lock(state_->mu);
    if (state_->closed) return;
    State::Slot& slot = state_->slots[key];
    notification.replacesId = slot.shownId;
    show = ++slot.shows;
  }
  const std::weak_ptr<State> weak = state_;
  Client* client = &client_;
  // Both callbacks run on the client's thread, one after the other.
  auto shownAs = std::make_shared<std::uint32_t>(0);
  Callbacks callbacks;
  callbacks.sent = [weak, key, shownAs, show, client](Result<std::uint32_t> id) {
    auto state = weak.lock();
    if (!state || !id) return;
    *shownAs = *id;
    {
      std::lock_guard lock(state->mu);
      State::Slot& slot = state->slots[key];
      if (show > slot.withdrawnUpTo) {
        slot.shownId = *id;
        return;
      }
    }
    // Withdrawn (or closed at exit) before its id was known.
    client->Close(*id);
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
