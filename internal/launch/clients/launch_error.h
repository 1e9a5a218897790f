#pragma once

// Codes of the launch errors a user can act on, so that a caller tells them apart without reading
// their text.

#include "lib/errors/error.h"

namespace quorvel::launch::clients {

// The client program is not installed (not on the search path).
inline constexpr Code kProgramNotInstalled = AppCode(9101);
// None of the terminal emulators that a client shell runs in is installed.
inline constexpr Code kTerminalNotInstalled = AppCode(9102);
// A resource name, host or saved setting was refused: it cannot be passed on safely.
inline constexpr Code kUnsafeValue = AppCode(9103);

}  // namespace quorvel::launch::clients
