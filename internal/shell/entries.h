#pragma once

// The fourteen top-level entries of the tray menu, in display order.

#include <memory>

#include "lib/systray/tray.h"

namespace quorvel::shell {

using Item = std::shared_ptr<systray::MenuItem>;

struct Entries {
  Item vpnToggle = {};
  Item vpnStatus = {};
  Item keyExpiryReminder = {};
  Item keyExpiryReminderAction = {};
  Item profileName = {};
  Item loginButton = {};
  Item profileEmail = {};
  Item backgroundService = {};
  Item orgs = {};
  Item deviceInfo = {};
  Item exitNodes = {};
  Item resources = {};
  Item about = {};
  Item quit = {};
};

}  // namespace quorvel::shell
