#include "internal/desktop/supervisor.h"

#include <unistd.h>

#include <sdbus-c++/sdbus-c++.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "internal/desktop/fallback_process.h"
#include "internal/desktop/gnome_extensions.h"
#include "internal/desktop/login_marker.h"
#include "internal/desktop/notices.h"
#include "lib/notifications/client.h"
#include "lib/systray/bus_probe.h"
#include "lib/systray/protocol.h"

extern char** environ;

namespace quorvel::desktop {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

using systray::protocol::kWatcherName;
constexpr const char* kFallbackProgram = "quorvel-tray-fallback";
// Our item takes a moment to own its name after start; asked again this often until it does.
constexpr auto kItemNamePoll = 500ms;

std::string EnvOr(const char* name, const std::string& fallback) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : fallback;
}

// This process's environment, with the session bus the supervisor itself uses.
std::optional<std::vector<std::string>> ChildEnvironment(const std::string& busAddress) {
  if (busAddress.empty()) return std::nullopt;
  std::vector<std::string> env;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    if (std::string_view(*entry).starts_with("DBUS_SESSION_BUS_ADDRESS=")) continue;
    env.emplace_back(*entry);
  }
  env.push_back("DBUS_SESSION_BUS_ADDRESS=" + busAddress);
  return env;
}

}  // namespace

std::string DefaultFallbackProgram(const std::string& self) {
  if (!self.empty()) {
    const std::string beside = (std::filesystem::path(self).parent_path() / kFallbackProgram).string();
    if (::access(beside.c_str(), X_OK) == 0) return beside;
  }
  return kFallbackProgram;
}

struct Supervisor::State {
  explicit State(const SupervisorOptions& options) : backoff(options.firstRestartDelay, options.maxRestartDelay) {}

  // Shared with bus and notification callbacks, under mu_.
  std::optional<std::string> watcherOwner;  // nullopt until known
  bool enableRequested = false;

  // The supervisor thread's own.
  std::optional<Clock::time_point> noWatcherSince;
  std::optional<Clock::time_point> nextStart;
  Backoff backoff;
  bool startLogged = false;    // this stretch without a watcher
  bool failureLogged = false;  // this streak of failures
  bool missingLogged = false;
  bool noTrayLogged = false;
  bool gnomeChecked = false;
  bool gnomeTold = false;  // GNOME's extension is (or will be) the way: no notice of no tray
  bool noTrayTold = false;
  // Since when the X display has shown no system tray (or the icon program could not start); told
  // only if that lasts: an X server or panel restarting comes back within seconds.
  std::optional<Clock::time_point> noTraySince;
  std::string extensionUuid;
  std::string extensionName;
};

Supervisor::Supervisor(SupervisorOptions options, logs::Logger& logger)
    : options_(std::move(options)), logger_(logger), state_(std::make_unique<State>(options_)) {
  if (options_.runtimeDir.empty()) options_.runtimeDir = EnvOr("XDG_RUNTIME_DIR", "");
  if (options_.fallbackProgram.empty()) {
    std::error_code ignored;
    options_.fallbackProgram = DefaultFallbackProgram(std::filesystem::read_symlink("/proc/self/exe", ignored));
  }
  fallback_ = std::make_unique<FallbackProcess>([this] { Wake(); });
  thread_ = std::jthread([this](std::stop_token stop) { Run(stop); });
}

Supervisor::~Supervisor() {
  thread_.request_stop();
  if (thread_.joinable()) thread_.join();
  // Before the members their callbacks use: no callback runs after these.
  notifier_.reset();
  if (connection_) connection_->leaveEventLoop();
  if (bus_thread_.joinable()) bus_thread_.join();
  fallback_.reset();
  watcher_match_.reset();
  connection_.reset();
}

void Supervisor::Wake() {
  std::lock_guard lock(mu_);
  woken_ = true;
  wake_.notify_all();
}

void Supervisor::Run(std::stop_token stop) {
  while (!stop.stop_requested()) {
    std::optional<Clock::time_point> next;
    if (!connection_ && !Connect()) {
      next = Clock::now() + reconnect_.Next();
    } else {
      next = Step(Clock::now());
    }
    std::unique_lock lock(mu_);
    if (next) {
      wake_.wait_until(lock, stop, *next, [&] { return woken_; });
    } else {
      wake_.wait(lock, stop, [&] { return woken_; });
    }
    woken_ = false;
    if (std::exchange(bus_lost_, false)) {
      lock.unlock();
      DropConnection();
    }
  }
  fallback_->Stop();
}

void Supervisor::ServeBus() {
  try {
    connection_->enterEventLoop();
  } catch (const std::exception& e) {
    // A restarted session bus: the tray lives on and looks for the new one.
    logger_.Error("lost the session bus while watching the desktop's tray host", {logs::String("error", e.what())});
    std::lock_guard lock(mu_);
    bus_lost_ = true;
    woken_ = true;
    wake_.notify_all();
  }
}

void Supervisor::DropConnection() {
  if (bus_thread_.joinable()) bus_thread_.join();
  watcher_match_.reset();
  connection_.reset();
  std::lock_guard lock(mu_);
  state_->watcherOwner.reset();
}

bool Supervisor::Connect() {
  if (const std::string why = systray::ProbeBus(options_.busAddress); !why.empty()) {
    // Once per stretch without a bus: it is looked for again with back-off.
    if (!std::exchange(connect_failure_logged_, true)) {
      logger_.Error("failed to watch the desktop's tray host", {logs::String("error", why)});
    }
    return false;
  }
  try {
    connection_ = options_.busAddress.empty() ? sdbus::createSessionBusConnection()
                                              : sdbus::createSessionBusConnectionWithAddress(options_.busAddress);
    WatchWatcher();
    bus_thread_ = std::thread([this] { ServeBus(); });
  } catch (const std::exception& e) {
    logger_.Error("failed to watch the desktop's tray host", {logs::String("error", e.what())});
    watcher_match_.reset();
    connection_.reset();
    return false;
  }
  reconnect_.Reset();
  connect_failure_logged_ = false;
  return true;
}

void Supervisor::WatchWatcher() {
  // Installed before the first look, so that no change of owner is missed.
  const std::string rule = std::string(
                               "type='signal',sender='org.freedesktop.DBus',interface='org.freedesktop.DBus',"
                               "member='NameOwnerChanged',arg0='") +
                           kWatcherName + "'";
  watcher_match_ = connection_->addMatch(rule, [this](sdbus::Message& message) {
    try {
      std::string name, oldOwner, newOwner;
      message >> name >> oldOwner >> newOwner;
      std::lock_guard lock(mu_);
      state_->watcherOwner = newOwner;
      woken_ = true;
      wake_.notify_all();
    } catch (const std::exception& e) {
      logger_.Error("failed to read a change of the tray host", {logs::String("error", e.what())});
    }
  });
  const bool present = NameHasOwner(*connection_, kWatcherName, options_.callTimeout);
  std::lock_guard lock(mu_);
  if (!state_->watcherOwner) state_->watcherOwner = present ? std::string("(present)") : std::string();
}

std::optional<Clock::time_point> Supervisor::Step(Clock::time_point now) {
  bool watcher = false;
  bool enable = false;
  {
    std::lock_guard lock(mu_);
    // Not known while the bus is away: nothing to decide until it is back.
    if (!state_->watcherOwner) return std::nullopt;
    watcher = !state_->watcherOwner->empty();
    enable = std::exchange(state_->enableRequested, false);
  }
  if (enable) EnableRequestedExtension();
  if (auto ended = fallback_->TakeEnded()) FallbackEnded(now, *ended);
  if (watcher) {
    WatcherPresent();
    return std::nullopt;
  }
  return NoWatcher(now);
}

void Supervisor::WatcherPresent() {
  State& s = *state_;
  if (fallback_->Running()) {
    fallback_->Stop();
    (void)fallback_->TakeEnded();  // asked for: no failure
    logger_.Info("a tray host appeared: the icon moved there from the X11 system tray");
  }
  s.noWatcherSince.reset();
  s.noTraySince.reset();
  s.nextStart.reset();
  s.backoff.Reset();
  s.startLogged = false;
  s.failureLogged = false;
}

std::optional<Clock::time_point> Supervisor::NoWatcher(Clock::time_point now) {
  State& s = *state_;
  if (!s.noWatcherSince) s.noWatcherSince = now;
  const Clock::time_point graceEnds = *s.noWatcherSince + options_.watcherGrace;
  if (now < graceEnds) return graceEnds;
  if (!s.gnomeChecked) CheckGnome();
  const std::optional<Clock::time_point> decide = DecideNoTray(now);
  if (fallback_->Running()) return decide;
  if (!s.nextStart || now >= *s.nextStart) StartFallback(now);
  if (!decide) return s.nextStart;
  if (!s.nextStart) return decide;
  return std::min(*decide, *s.nextStart);
}

std::optional<Clock::time_point> Supervisor::DecideNoTray(Clock::time_point now) {
  State& s = *state_;
  if (!s.noTraySince) return std::nullopt;
  const Clock::time_point decide = *s.noTraySince + options_.noTrayPatience;
  if (now < decide) return decide;
  s.noTraySince.reset();
  if (fallback_->Running()) {
    logger_.Info("the X display has a system tray again");
    return std::nullopt;
  }
  TellNoTray();
  return std::nullopt;
}

void Supervisor::NoTrayFor(Clock::time_point now) {
  State& s = *state_;
  if (!s.noTraySince) s.noTraySince = now;
}

void Supervisor::StartFallback(Clock::time_point now) {
  State& s = *state_;
  const std::string item = options_.itemBusName ? options_.itemBusName() : std::string();
  if (item.empty()) {
    s.nextStart = now + kItemNamePoll;
    return;
  }
  exec::Command command{.argv = {options_.fallbackProgram, "--item", item, "--menu", options_.menuPath},
                        .env = ChildEnvironment(options_.busAddress)};
  if (auto started = fallback_->Start(command); !started) {
    if (!std::exchange(s.missingLogged, true)) {
      logger_.Error("failed to start the X11 tray icon program",
                    {logs::String("program", options_.fallbackProgram), logs::Err(started.error())});
    }
    s.nextStart = now + s.backoff.Next();
    NoTrayFor(now);
    return;
  }
  s.nextStart.reset();
  if (!std::exchange(s.startLogged, true)) {
    logger_.Info("no tray host on the bus: showing the icon in the X11 system tray",
                 {logs::String("program", options_.fallbackProgram)});
  }
}

void Supervisor::FallbackEnded(Clock::time_point now, const FallbackProcess::Ended& ended) {
  State& s = *state_;
  if (ended.ran >= options_.healthyRun) {
    s.backoff.Reset();
    s.failureLogged = false;
  }
  switch (Classify(ended.status)) {
    case FallbackEnd::kNoTray:
      if (!std::exchange(s.noTrayLogged, true)) logger_.Info("the X display has no system tray");
      NoTrayFor(now);
      break;
    case FallbackEnd::kNoItem: break;
    case FallbackEnd::kFailed:
      if (!std::exchange(s.failureLogged, true)) {
        logger_.Error("the X11 tray icon program ended unexpectedly; restarting it with back-off",
                      {logs::String("status", ended.status.Describe())});
      }
      break;
  }
  s.nextStart = now + s.backoff.Next();
}

void Supervisor::CheckGnome() {
  State& s = *state_;
  s.gnomeChecked = true;
  if (!NameHasOwner(*connection_, kGnomeShellName, options_.callTimeout)) return;
  auto extension = QueryAppIndicator(options_.busAddress, options_.callTimeout);
  if (!extension) {
    logger_.Error("failed to ask GNOME Shell about its AppIndicator extension", {logs::Err(extension.error())});
    // Still GNOME, where "no system tray" would be wrong: the extension is what it needs.
    extension = AppIndicatorExtension{};
  }
  switch (extension->state) {
    case ExtensionState::kEnabled:
      // At login the shell may load it after we start: its watcher comes, so no notice of no tray.
      s.gnomeTold = true;
      logger_.Info("GNOME's AppIndicator extension is on, but no tray host is on the bus",
                   {logs::String("extension", extension->uuid)});
      return;
    case ExtensionState::kBroken:
      logger_.Warn("GNOME's AppIndicator extension is installed but does not run",
                   {logs::String("extension", extension->uuid)});
      return;
    case ExtensionState::kDisabled:
      s.gnomeTold = true;
      s.extensionUuid = extension->uuid;
      if (!ClaimOncePerLogin(options_.runtimeDir, "gnome-extension-notice")) return;
      logger_.Info("GNOME's AppIndicator extension is off: offering to turn it on",
                   {logs::String("extension", extension->uuid)});
      Notify(ExtensionDisabledNotice(extension->name), true);
      return;
    case ExtensionState::kNotInstalled:
      s.gnomeTold = true;
      if (!ClaimOncePerLogin(options_.runtimeDir, "gnome-extension-notice")) return;
      logger_.Info("GNOME's AppIndicator extension is not installed: telling the user which package to install",
                   {logs::String("package", kExtensionPackage)});
      Notify(ExtensionMissingNotice(), false);
      return;
  }
}

void Supervisor::EnableRequestedExtension() {
  const std::string& uuid = state_->extensionUuid;
  if (uuid.empty()) return;
  if (auto enabled = EnableExtension(*connection_, uuid, options_.callTimeout); !enabled) {
    logger_.Error("failed to turn on GNOME's AppIndicator extension", {logs::Err(enabled.error())});
    return;
  }
  // The item registers with the watcher the extension brings by itself.
  logger_.Info("turned on GNOME's AppIndicator extension", {logs::String("extension", uuid)});
}

void Supervisor::TellNoTray() {
  State& s = *state_;
  if (s.gnomeTold || std::exchange(s.noTrayTold, true)) return;
  logger_.Warn("no system tray on this desktop: the tray icon cannot be shown");
  if (ClaimOncePerLogin(options_.runtimeDir, "no-tray-notice")) Notify(NoTrayNotice(), false);
}

void Supervisor::Notify(const notifications::Notification& notification, bool offersEnable) {
  if (!notifier_) {
    notifier_ = std::make_unique<notifications::Client>(
        notifications::ClientOptions{.appName = options_.appName,
                                     .appIcon = options_.appIcon,
                                     .busAddress = options_.busAddress,
                                     .log = [this](std::string_view message) {
                                       logger_.Error("desktop notifications failed", {logs::String("error", message)});
                                     }});
  }
  notifications::Callbacks callbacks;
  if (offersEnable) {
    // Runs on the notification client's thread: only hands the request over.
    callbacks.action = [this](const std::string& key) {
      if (key != kEnableExtensionAction && key != "default") return;
      std::lock_guard lock(mu_);
      state_->enableRequested = true;
      woken_ = true;
      wake_.notify_all();
    };
  }
  notifier_->Notify(notification, std::move(callbacks));
}

}  // namespace quorvel::desktop
