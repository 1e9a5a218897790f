#pragma once

// The four sub-menus as the tray shell drives them: it decides when each is rendered, hidden or
// marked and hands the result to its reconciler; the managers behind this interface say what the
// sub-entries are and serve their clicks. Tests put a recording fake in its place.

#include <optional>

#include "internal/shell/submenus/rows.h"
#include "internal/shell/submenus/sub_menu.h"
#include "lib/systray/tray.h"

namespace quorvel::shell {

class SubMenus {
 public:
  virtual ~SubMenus() = default;

  virtual submenus::SubMenuRender Resources() = 0;
  virtual submenus::SubMenuRender ExitNodes() = 0;
  // The active exit node checked and named in the title.
  virtual submenus::SubMenuRender ActiveExitNode() = 0;
  virtual submenus::SubMenuRender Orgs() = 0;
  // Unset while no profile is available.
  virtual std::optional<submenus::KeyExpiryRender> KeyExpiry() = 0;
  // Serves the access reminder's action entry (once).
  virtual void ServeReminder(systray::MenuItem& reminderAction) = 0;
  // Closes a loading window that an organization switch may have opened.
  virtual void HideLoadingIndicator() = 0;
  // Ends the pauses and waits of handlers still running, before the tray goes.
  virtual void Stop() = 0;
};

}  // namespace quorvel::shell
