// The tray program: takes no arguments and reads no configuration file of its own.

#include <chrono>
#include <string>

#include "internal/ipc/dial.h"
#include "internal/ipc/gui_client_connection.h"
#include "internal/logs/default_logger.h"
#include "internal/protos/register.h"
#include "internal/versions/versions.h"
#include "lib/errorreport/report.h"
#include "tray/build_settings.h"
#include "tray/run_date.h"

namespace {

// Load-time order: the logger first, then the run date.
quorvel::logs::Logger& loaded_logger = quorvel::logs::DefaultLogger();
const std::string date = quorvel::LocalDate(std::chrono::system_clock::now());

// Flushes the logger, and gives queued error reports a moment, on every way out of main.
struct FlushOnExit {
  quorvel::logs::Logger& logger;
  ~FlushOnExit() {
    quorvel::errorreport::Flush(std::chrono::seconds(2));
    logger.Sync();
  }
};

}  // namespace

int main() {
  using namespace quorvel;
  logs::Logger& logger = loaded_logger;
  FlushOnExit flush{logger};

  logger.Info("starting app with", {logs::String("version", build::kVersion), logs::String("appName", build::kAppName),
                                    logs::String("cliVersion", build::kCliVersion)});

  auto reporting = errorreport::Init({.dsn = build::kErrorReportingDsn,
                                      .server_name = "TrayApp",
                                      .environment = "production",
                                      .release = std::string(build::kAppName) + "@" + build::kVersion});
  if (!reporting) logger.Error("failed to initialize error reporting", {logs::Err(reporting.error())});

  const versions::Versions version_info = versions::New(
      build::kAppName, build::kVersion, date, build::kCliVersion, "Quorvel",
      std::string("Version ") + build::kVersion +
          "\n\nAccess any system from anywhere without compromising on security or ease of use");

  if (auto registered = protofiles::RegisterAll(); !registered) {
    logger.Error("failed to register protocol definitions", {logs::Err(registered.error())});
  }
  auto dialed = ipc::Dial(build::kVersion, logger);
  if (!dialed) logger.Info("failed to connect to GUI server");
  // Never without a client: after a failed dial its calls fail and their callers log.
  ipc::GuiClientConnection gui = ipc::NewGuiClientConnection(dialed);

  // The version record and the GUI link are what the tray's menu is built from; the program ends
  // here until that menu exists.
  return 0;
}
