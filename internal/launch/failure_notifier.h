#pragma once

// Turns a failed launch into one desktop notification that says which resource could not be
// opened and why. The same resource is not told about again within a quiet period (a user who
// clicks three times gets one notification, not three).

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <string>

#include "internal/launch/launch_failure.h"
#include "lib/notifications/client.h"

namespace quorvel::launch {

// The notification for `failure`: the resource in the summary, the reason in plain words.
notifications::Notification FailureNotification(const LaunchFailure& failure);

class FailureNotifier {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  using Send = std::function<void(const notifications::Notification& notification)>;

  static constexpr std::chrono::seconds kQuietPeriod{60};

  // `send` shows a notification (Client::Notify); `clock` tells the time (tests pass their own).
  explicit FailureNotifier(Send send, Clock clock = std::chrono::steady_clock::now);

  // Safe from any thread: launches of different resources run on their own lanes.
  void Report(const LaunchFailure& failure);
  // A reporter for launch::New that reports to this notifier, which must outlive it.
  FailureReporter Reporter();

 private:
  Send send_;
  Clock clock_;
  std::mutex mu_;
  std::map<std::string, std::chrono::steady_clock::time_point> last_told_;  // by resource name
};

}  // namespace quorvel::launch
