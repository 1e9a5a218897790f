#pragma once

// The demo's own images, drawn at start: no files to ship or find.

#include <cstdint>
#include <vector>

namespace quorvel::systray::demo {

// 64 px tray icon: a ring with a dot, on transparent background.
std::vector<std::uint8_t> TrayIconPng();
// 16 px entry icon: a small database cylinder outline.
std::vector<std::uint8_t> ResourceIconPng();

}  // namespace quorvel::systray::demo
