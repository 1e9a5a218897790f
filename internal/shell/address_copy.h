#pragma once

// The device entry's click: the device's address onto the desktop's clipboard (through the
// desktop's own clipboard tool), and a short notification that says it was copied or what to
// install. An empty address copies nothing.

#include <functional>
#include <string>

#include "internal/logs/logger.h"
#include "lib/clipboard/clipboard.h"
#include "lib/errors/error.h"
#include "lib/notifications/client.h"

namespace quorvel::shell {

using Notify = std::function<void(const notifications::Notification& notification)>;

// "Copied 100.64.0.7".
notifications::Notification CopiedNotification(const std::string& address);
// Why `address` could not be copied; a missing tool names the package for the session.
notifications::Notification NotCopiedNotification(const std::string& address, const Error& error,
                                                  clipboard::Session session);

class AddressCopy {
 public:
  // `notify` may be empty (no notifications); the logger must outlive the copier.
  AddressCopy(logs::Logger& logger, Notify notify, clipboard::Options options = {});

  // Blocks for as long as the clipboard tool takes to take the text (a bounded wait).
  void Copy(const std::string& address);

 private:
  logs::Logger& logger_;
  Notify notify_;
  clipboard::Options options_;
};

}  // namespace quorvel::shell
