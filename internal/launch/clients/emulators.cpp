/*
 * Looks up rows of kEmulators, either by exact program name or as the first row in table order
 * whose `which` probe succeeds, probing no further rows once one is found.
 */
#include "internal/launch/clients/emulators.h"

#include <string>

#include "lib/exec/process.h"

namespace quorvel::launch::clients {

const Emulator* FindEmulator(std::string_view program) {
  for (const Emulator& emulator : kEmulators) {
    if (emulator.program == program) return &emulator;
  }
  return nullptr;
}

const Emulator* FindInstalledEmulator() {
  for (const Emulator& emulator : kEmulators) {
    if (exec::Run(exec::Command{.argv = {"which", std::string(emulator.program)}})) return &emulator;
  }
  return nullptr;
}

}  // namespace quorvel::launch::clients
