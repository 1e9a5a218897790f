#include "internal/launch/launch_failure.h"

#include "internal/launch/clients/launch_error.h"
#include "lib/exec/process.h"

namespace quorvel::launch {

std::optional<FailureReason> ReasonOf(const Error& error) {
  if (error.Is(launch::clients::kProgramNotInstalled)) return FailureReason::kProgramNotInstalled;
  if (error.Is(launch::clients::kTerminalNotInstalled)) return FailureReason::kTerminalNotInstalled;
  if (error.Is(launch::clients::kUnsafeValue)) return FailureReason::kUnsafeName;
  return std::nullopt;
}

void FailureReport::Failed(const std::string& resource, const Error& error, std::string_view program,
                           std::string_view install) const {
  if (!reporter_) return;
  auto reason = ReasonOf(error);
  if (!reason) return;
  LaunchFailure failure{resource, *reason, std::string(program)};
  if (*reason == FailureReason::kProgramNotInstalled) failure.install = install;
  reporter_(failure);
}

void FailureReport::NotStarted(const std::string& resource, std::string_view program) const {
  if (!reporter_) return;
  // A start fails for other reasons too (no memory, a broken program file); only a missing
  // program is something the user can do something about.
  if (!exec::AppExists(program).Path.empty()) return;
  reporter_(LaunchFailure{resource, FailureReason::kProgramNotInstalled, std::string(program)});
}

}  // namespace quorvel::launch
