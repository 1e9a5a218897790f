#pragma once

// The four sub-menus as the tray shell drives them: it decides when each is rendered, hidden or
// marked; the managers behind this interface decide what the sub-entries are. Tests put a
// recording fake in its place.

#include "internal/shell/entries.h"

namespace quorvel::shell {

class SubMenus {
 public:
  virtual ~SubMenus() = default;

  virtual void RenderResources(const Item& resources) = 0;
  virtual void HideResources(const Item& resources) = 0;
  virtual void RenderExitNodes(const Item& exitNodes) = 0;
  virtual void MarkActiveExitNode(const Item& exitNodes) = 0;
  virtual void HideExitNodes(const Item& exitNodes) = 0;
  virtual void RenderOrgs(const Item& orgs) = 0;
  // Closes a loading window that an organization switch may have opened.
  virtual void HideLoadingIndicator() = 0;
  virtual void RenderKeyExpiry(const Item& reminder, const Item& reminderAction, const Item& profileEmail) = 0;
};

}  // namespace quorvel::shell
