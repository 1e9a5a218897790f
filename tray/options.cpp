/*
 * Turns the tray's arguments into one action: no arguments runs it, a lone --help, -h or --version
 * picks that action, and anything else is a usage error naming the first unknown word.
 */
#include "tray/options.h"

namespace quorvel {

ProgramOptions ParseProgramOptions(const std::vector<std::string>& args) {
  if (args.empty()) return {};
  if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h")) return {.action = ProgramAction::kHelp};
  if (args.size() == 1 && args[0] == "--version") return {.action = ProgramAction::kVersion};
  for (const std::string& arg : args) {
    if (arg != "--help" && arg != "-h" && arg != "--version") {
      return {.action = ProgramAction::kUsageError,
              .error = arg.starts_with("-") ? "unknown option " + arg : "unexpected argument " + arg};
    }
  }
  // Reached only when every argument is known but there are two or more, e.g. --version --help.
  return {.action = ProgramAction::kUsageError, .error = "give one option at a time"};
}

std::string UsageText(const std::string& program) {
  return "Usage: " + program +
         " [--help | --version]\n"
         "Shows Quorvel in the desktop's system tray. Started without options, normally at login;\n"
         "one tray runs per desktop session.\n"
         "\n"
         "  -h, --help   print this text and exit\n"
         "  --version    print the version and exit\n";
}

}  // namespace quorvel
