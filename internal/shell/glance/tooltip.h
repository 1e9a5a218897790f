#pragma once

// The tray icon's tooltip: a title line with the connection, and a few short lines a user reads on
// hover.

#include <string>

#include "internal/shell/glance/menu_state.h"

namespace quorvel::shell::glance {

struct Tooltip {
  std::string title = {};
  std::string text = {};  // lines separated by "\n"

  bool operator==(const Tooltip&) const = default;
};

Tooltip MakeTooltip(const MenuState& state);

}  // namespace quorvel::shell::glance
