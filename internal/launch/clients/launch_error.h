#pragma once

// Codes of the launch errors a user can act on, so that a caller tells them apart without reading
// their text.

#include "lib/errors/error.h"

namespace quorvel::launch::clients {

// The client program is not installed (not on the search path).
inline const Code kProgramNotInstalled = NewCode(Domain::kApp);
// None of the terminal emulators that a client shell runs in is installed.
inline const Code kTerminalNotInstalled = NewCode(Domain::kApp);
// A resource name, host or saved setting was refused: it cannot be passed on safely.
inline const Code kUnsafeValue = NewCode(Domain::kApp);

}  // namespace quorvel::launch::clients
