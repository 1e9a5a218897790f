#include "internal/shell/submenus/sub_menu.h"

namespace quorvel::shell::submenus {

systray::UpdateHold HoldIf(const HoldUpdates& holdUpdates) {
  if (!holdUpdates) return {};
  return holdUpdates();
}

std::shared_ptr<systray::MenuItem> AddRow(systray::MenuItem& parent, const Row& row) {
  std::shared_ptr<systray::MenuItem> item;
  switch (row.kind) {
    case Row::Kind::kSeparator: return parent.AddSeparator();
    case Row::Kind::kCheckbox: item = parent.AddSubMenuItemCheckbox(row.title, row.tooltip, row.checked); break;
    case Row::Kind::kEntry:
      item = parent.AddSubMenuItem(row.title, row.tooltip);
      if (row.checked) item->Check();
      break;
  }
  if (row.disabled) item->Disable();
  if (row.hidden) item->Hide();
  return item;
}

void SubMenuEntry::Serve(systray::MenuItem& target, systray::ClickHandler handler) {
  lanes.push_back(std::make_shared<systray::Lane>());
  ServeOnSameLane(target, std::move(handler));
}

void SubMenuEntry::ServeOnSameLane(systray::MenuItem& target, systray::ClickHandler handler) {
  if (lanes.empty()) lanes.push_back(std::make_shared<systray::Lane>());
  clicks.push_back(lanes.back()->Attach(target, std::move(handler)));
}

}  // namespace quorvel::shell::submenus
