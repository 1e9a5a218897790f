#pragma once

// Notifications for conditions the user must not miss: each condition notifies once until it
// clears, and each key replaces its own earlier notification instead of piling up new ones.
// Safe from any thread; the client must outlive the notifier.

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
  // The condition no longer holds: the next Raise notifies again. The notification stays shown.
  void Clear(const std::string& key);
  bool Raised(const std::string& key) const;
  // An event rather than a lasting condition (a result): always shown, replacing the key's earlier
  // notification.
  void Announce(const std::string& key, Notification notification, ActionHandler onAction = {});

 private:
  struct State;
  void Show(const std::string& key, Notification notification, ActionHandler onAction);

  Client& client_;
  std::shared_ptr<State> state_;
};

}  // namespace quorvel::notifications
