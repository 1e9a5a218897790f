#pragma once

// Sends the notices that tell the user how to get the tray's icon, each at most once per login.
// The notification client (a bus connection of its own) is made for the first notice sent.

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "internal/logs/logger.h"
#include "lib/notifications/client.h"

namespace quorvel::desktop {

struct NoticeSenderOptions {
  std::string app_name;
  std::string app_icon;
  // Empty: the user's session bus.
  std::string bus_address;
  // Where the once-per-login markers go; empty: every notice is sent.
  std::string runtime_dir;
};

class NoticeSender {
 public:
  NoticeSender(NoticeSenderOptions options, logs::Logger& logger);
  // No callback runs once it returns.
  ~NoticeSender();
  NoticeSender(const NoticeSender&) = delete;
  NoticeSender& operator=(const NoticeSender&) = delete;

  // True the first time this login asks for `marker`: then the notice it stands for is sent.
  bool FirstInLogin(std::string_view marker);
  // `on_action` hears the key of an action the user chose, on the notification client's thread: it
  // must only hand the request over.
  void Send(const notifications::Notification& notice, std::function<void(const std::string& action)> on_action = {});

 private:
  NoticeSenderOptions options_;
  logs::Logger& logger_;
  std::unique_ptr<notifications::Client> client_;
};

}  // namespace quorvel::desktop
