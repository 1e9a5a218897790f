#include "lib/errorreport/report.h"

#include "lib/errorreport/guard.h"
#include "lib/plainlog/plainlog.h"

// Placeholder until the envelope client lands: reporting stays disabled, failures reach the plain log.
namespace quorvel::errorreport {

Status Init(const Options& options) {
  if (!options.dsn.empty()) return Fail("error reporting is not available in this build");
  return {};
}
bool Enabled() { return false; }
void CaptureMessage(std::string_view) {}
void CaptureFailure(std::string_view, std::string_view, std::string_view) {}
bool Flush(std::chrono::milliseconds) { return true; }

void ReportCurrentFailure(std::string_view task) noexcept {
  try {
    throw;
  } catch (const std::exception& e) {
    plainlog::Printf("unexpected failure in {}: {}", task, e.what());
  } catch (...) {
    plainlog::Printf("unexpected failure in {}", task);
  }
}

}  // namespace quorvel::errorreport
