/*
 * Attaches click handlers for one live sub-menu entry. Serve opens a new lane for each call, and
 * ServeOnSameLane uses the last lane, making one if none exists. Each attachment's subscription is
 * kept in clicks.
 */
#include "internal/shell/submenus/sub_menu.h"

namespace quorvel::shell::submenus {

void SubMenuEntry::Serve(systray::MenuItem& target, systray::ClickHandler handler) {
  lanes.push_back(std::make_shared<systray::Lane>());
  ServeOnSameLane(target, std::move(handler));
}

void SubMenuEntry::ServeOnSameLane(systray::MenuItem& target, systray::ClickHandler handler) {
  if (lanes.empty()) lanes.push_back(std::make_shared<systray::Lane>());
  clicks.push_back(lanes.back()->Attach(target, std::move(handler)));
}

}  // namespace quorvel::shell::submenus
