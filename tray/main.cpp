// The tray program: takes no arguments and reads no configuration file of its own.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "internal/desktop/supervisor.h"
#include "internal/ipc/dial.h"
#include "internal/ipc/gui_client_connection.h"
#include "internal/logs/default_logger.h"
#include "internal/protos/register.h"
#include "internal/tray/new_tray.h"
#include "internal/versions/versions.h"
#include "lib/errorreport/report.h"
#include "lib/systray/tray.h"
#include "tray/build_settings.h"
#include "tray/run_date.h"

namespace {

// Load-time order: the logger first, then the run date.
quorvel::logs::Logger& loaded_logger = quorvel::logs::DefaultLogger();
const std::string date = quorvel::LocalDate(std::chrono::system_clock::now());

// Ends the process with everything written out, but without destroying anything: tasks still
// running (a refresh pass, an event handler, a launch) may go on using the tray, the logger and
// the error-reporting client until the very end, so none of them may be torn down under them.
[[noreturn]] void End(quorvel::logs::Logger& logger, int code) {
  quorvel::errorreport::Flush(std::chrono::seconds(2));
  logger.Sync();
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(code);
}

}  // namespace

int main() {
  using namespace quorvel;
  logs::Logger& logger = loaded_logger;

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

  systray::Options platform_options;
  platform_options.id = "quorvel";
  platform_options.title = "Quorvel";
  systray::Tray platform(platform_options);
  desktop::Supervisor reachable({.itemBusName = [&platform] { return platform.BusName(); }}, logger);
  std::unique_ptr<tray::Tray> app =
      tray::New(logger, version_info, std::move(gui), platform, tray::OptionsFromEnvironment());
  app->Run();
  End(logger, 0);
}
