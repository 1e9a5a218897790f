// The tray program: runs without arguments (--help and --version only print) and reads no
// configuration file of its own.

#include <malloc.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "internal/desktop/supervisor.h"
#include "internal/gui/dial.h"
#include "internal/gui/gui_client_connection.h"
#include "internal/gui/proto/register.h"
#include "internal/logs/default_logger.h"
#include "internal/shell/new_shell.h"
#include "internal/versions/versions.h"
#include "lib/errorreport/report.h"
#include "lib/systray/tray.h"
#include "tray/build_settings.h"
#include "tray/bus_address.h"
#include "tray/options.h"
#include "tray/quit_signals.h"
#include "tray/run_date.h"
#include "tray/single_instance.h"

namespace {

// The logger is built at the start of main, once the command line asked for a run: --help must not
// create the log file.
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

// Answers --help and --version, refuses anything else; returns only for a run.
void HandleCommandLine(int argc, char** argv) {
  using namespace quorvel;
  const std::string program = argc > 0 ? std::filesystem::path(argv[0]).filename().string() : "quorvel-tray";
  const ProgramOptions options = ParseProgramOptions(std::vector<std::string>(argv + std::min(argc, 1), argv + argc));
  switch (options.action) {
    case ProgramAction::kRun: return;
    case ProgramAction::kHelp: std::fputs(UsageText(program).c_str(), stdout); std::exit(0);
    case ProgramAction::kVersion: std::printf("%s %s\n", program.c_str(), build::kVersion); std::exit(0);
    case ProgramAction::kUsageError:
      std::fprintf(stderr, "%s: %s\n%s", program.c_str(), options.error.c_str(), UsageText(program).c_str());
      std::exit(2);
  }
}

// A guid in the session bus address pins it to one daemon: after a restart of the bus nothing of
// ours would connect again. Every part of the tray and the programs it starts read the address
// from the environment, so it is set there once, before any thread starts.
void DropBusGuid() {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (address == nullptr || *address == '\0') return;
  const std::string without = quorvel::WithoutGuid(address);
  if (!without.empty() && without != address) ::setenv("DBUS_SESSION_BUS_ADDRESS", without.c_str(), 1);
}

// First thing: a signal from now on is kept until the tray can quit on it. The failure is logged
// later, after the first line.
quorvel::Result<std::unique_ptr<quorvel::QuitSignals>> HandleQuitSignals() { return quorvel::QuitSignals::Install(); }

// Ends the process when another tray runs in this session, before any socket or bus item is
// touched. A lock that cannot be taken comes back as an error: the tray runs without it.
quorvel::Result<std::optional<quorvel::InstanceLock>> HoldSingleInstance(quorvel::logs::Logger& logger) {
  using namespace quorvel;
  const LockEnvironment env = ProcessLockEnvironment();
  const Result<std::string> path = InstanceLockPath(env);
  Result<std::optional<InstanceLock>> lock =
      path ? InstanceLock::TryAcquire(*path, env.uid) : std::unexpected(path.error());
  if (lock && !*lock) {
    logger.Info("tray already running");
    End(logger, 0);
  }
  return lock;
}

// A termination signal is a Quit: the item leaves, the GUI is asked to quit, the exit is clean.
void QuitOnSignals(quorvel::QuitSignals* signals, quorvel::logs::Logger& logger, quorvel::systray::Tray& platform) {
  if (signals == nullptr) return;
  signals->Watch([&logger, &platform](int signal) {
    logger.Info("received termination signal", {quorvel::logs::String("signal", quorvel::QuitSignals::Name(signal))});
    logger.Info("quitting tray app...");
    platform.Quit();
  });
}

}  // namespace

int main(int argc, char** argv) {
  using namespace quorvel;
  HandleCommandLine(argc, argv);
  DropBusGuid();
  // Most of the tray's threads wait nearly all day; an arena of its own for each would keep about a
  // megabyte of freed memory per thread. Set before any thread of ours starts.
  mallopt(M_ARENA_MAX, 1);
  Result<std::unique_ptr<QuitSignals>> handled = HandleQuitSignals();
  logs::Logger& logger = logs::DefaultLogger();
  const std::unique_ptr<QuitSignals> signals = handled ? std::move(*handled) : nullptr;
  Result<std::optional<InstanceLock>> instance = HoldSingleInstance(logger);

  logger.Info("starting app with", {logs::String("version", build::kVersion), logs::String("appName", build::kAppName),
                                    logs::String("cliVersion", build::kCliVersion)});
  if (!handled) logger.Error("failed to handle termination signals", {logs::Err(handled.error())});
  if (!instance) {
    logger.Warn("running without the single-instance lock", {logs::Err(instance.error())});
  }

  auto reporting = errorreport::Init({.dsn = build::kErrorReportingDsn,
                                      .server_name = "TrayApp",
                                      .environment = "production",
                                      .release = std::string(build::kAppName) + "@" + build::kVersion});
  if (!reporting) logger.Error("failed to initialize error reporting", {logs::Err(reporting.error())});

  const versions::Versions version_info =
      versions::New(build::kAppName, build::kVersion, date, build::kCliVersion, "Quorvel",
                    std::string("Version ") + build::kVersion +
                        "\n\nAccess any system from anywhere without compromising on security or ease of use");

  if (auto registered = gui::proto::RegisterAll(); !registered) {
    logger.Error("failed to register protocol definitions", {logs::Err(registered.error())});
  }
  auto dialed = gui::Dial(build::kVersion, logger);
  if (!dialed) logger.Info("failed to connect to GUI server");
  // Never without a client: after a failed dial its calls fail and their callers log.
  gui::GuiClientConnection gui = gui::NewGuiClientConnection(dialed);

  systray::Options platform_options;
  platform_options.id = "quorvel";
  platform_options.title = "Quorvel";
  systray::Tray platform(platform_options);
  desktop::Supervisor reachable({.itemBusName = [&platform] { return platform.BusName(); }}, logger);
  std::unique_ptr<shell::Shell> app =
      shell::New(logger, version_info, std::move(gui), platform, shell::OptionsFromEnvironment());
  QuitOnSignals(signals.get(), logger, platform);
  app->Run();
  End(logger, 0);
}
