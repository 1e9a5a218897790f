#pragma once

// Status codes of the launch errors a user can act on, so that a caller tells them apart without
// reading their text. Far from the HTTP and gRPC codes that other errors carry.

namespace quorvel::externalclients {

// The client program is not installed (not on the search path).
inline constexpr int kProgramNotInstalled = 9101;
// None of the terminal emulators that a client shell runs in is installed.
inline constexpr int kTerminalNotInstalled = 9102;
// A resource name, host or saved setting was refused: it cannot be passed on safely.
inline constexpr int kUnsafeValue = 9103;

}  // namespace quorvel::externalclients
