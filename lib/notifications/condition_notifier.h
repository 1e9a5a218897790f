#pragma once

// Notifications for conditions the user must not miss: each condition notifies once until it
// clears, and each key replaces its own earlier notification instead of piling up new ones.
// Safe from any thread; the client must outlive the notifier.

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "lib/notifications/client.h"

namespace quorvel::notifications {

// A notification's action was chosen; its key ("default" for the notification itself).
using ActionHandler = std::function<void(const std::string& action)>;

class ConditionNotifier {
 public:
  explicit ConditionNotifier(Client& client);
  ~ConditionNotifier();
  ConditionNotifier(const ConditionNotifier&) = delete;
  ConditionNotifier& operator=(const ConditionNotifier&) = delete;

  // The condition holds. The first call since it last cleared shows `notification` (replacing the
  // key's earlier one) and returns true; later calls do nothing.
  bool Raise(const std::string& key, Notification notification, ActionHandler onAction = {});
  // The condition no longer holds: the next Raise notifies again. The notification stays shown
  // (a following Raise or Announce replaces it).
  void Clear(const std::string& key);
  // The condition no longer holds and its notification would now be wrong: as Clear, and the
  // key's notification is closed (once the server has given its id, if that is still to come).
  void Withdraw(const std::string& key);
  bool Raised(const std::string& key) const;
  // An event rather than a lasting condition (a result): always shown, replacing the key's earlier
  // notification.
  void Announce(const std::string& key, Notification notification, ActionHandler onAction = {});
  // At exit: closes every notification of ours still shown and shows nothing from then on. Waits
  // up to `bound` for the server to take the calls. Not from a callback of the client.
  void CloseAll(std::chrono::milliseconds bound);

 private:
  struct State;
  void Show(const std::string& key, Notification notification, ActionHandler onAction);

  Client& client_;
  std::shared_ptr<State> state_;
};

}  // namespace quorvel::notifications
