#pragma once

// Launches that fail in a way the user can act on. The launchers log every failure as before and
// also pass these on to whoever the tray wired in (a desktop notification, see FailureNotifier),
// so that a click that cannot open anything does not look like a click that was lost.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "lib/errors/error.h"

namespace quorvel::launch {

enum class FailureReason {
  kProgramNotInstalled,   // the client program is not on the search path
  kTerminalNotInstalled,  // none of the terminal emulators a client shell runs in is installed
  kUnsafeName,            // the resource's name or a saved setting was refused as unsafe to pass on
};

struct LaunchFailure {
  std::string resource;  // the resource's name
  FailureReason reason;
  std::string program;  // the missing client program, as the user chose it; empty when not known
  std::string install = {};  // what to install for it, when the program is one of several; else empty
};

// Called on the launching thread; must return quickly.
using FailureReporter = std::function<void(const LaunchFailure& failure)>;

// The reason of a launch error, when it is one the user can act on; other failures (a client
// that exited with an error, a GUI that did not answer) are only logged.
std::optional<FailureReason> ReasonOf(const Error& error);

// What the launchers hold: passes failures on when a reporter was given, else does nothing.
class FailureReport {
 public:
  explicit FailureReport(FailureReporter reporter = {}) : reporter_(std::move(reporter)) {}

  // `error` came from launching `resource` with `program`; only the reasons of ReasonOf go on.
  // `install` names what to install when the program is missing.
  void Failed(const std::string& resource, const Error& error, std::string_view program,
              std::string_view install = {}) const;
  // `program` could not be started; passed on when it is not on the search path.
  void NotStarted(const std::string& resource, std::string_view program) const;

 private:
  FailureReporter reporter_;
};

}  // namespace quorvel::launch
