#pragma once

#include <string>
#include <utility>
#include <vector>

#include "lib/exec/process.h"

namespace quorvel::launch::clients {

// A program run directly, with this process's environment and working directory.
inline exec::Command programCommand(std::vector<std::string> argv) {
  exec::Command command;
  command.argv = std::move(argv);
  return command;
}

}  // namespace quorvel::launch::clients
