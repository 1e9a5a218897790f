#pragma once

// How quorvel-tray-fallback ends, as the tray's supervisor reads it. Shared by both programs.

namespace quorvel::fallback {

// The item left the bus (the tray quit) or the program was asked to stop.
inline constexpr int kExitDone = 0;
inline constexpr int kExitUsage = 2;
// The X display has no system tray manager: nothing to embed into.
inline constexpr int kExitNoTrayManager = 3;
// No X display could be opened.
inline constexpr int kExitNoDisplay = 4;
// The item to show is not on the session bus.
inline constexpr int kExitNoItem = 5;

}  // namespace quorvel::fallback
