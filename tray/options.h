#pragma once

// The program's command line. It runs with no arguments; --help and --version only print and
// exit, before the log, the lock, the sockets or the bus are touched (a tray started by mistake,
// perhaps as root, must leave nothing behind).

#include <string>
#include <vector>

namespace quorvel {

enum class ProgramAction { kRun, kHelp, kVersion, kUsageError };

struct ProgramOptions {
  ProgramAction action = ProgramAction::kRun;
  std::string error = {};  // why the command line was refused, for kUsageError
};

// `args` without the program's name.
ProgramOptions ParseProgramOptions(const std::vector<std::string>& args);

// The text of --help for `program` (the name it was started by).
std::string UsageText(const std::string& program);

}  // namespace quorvel
