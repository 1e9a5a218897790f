/*
 * Runs the reachability policy on a thread of its own. The platform and notice callbacks post
 * events into a mutex-guarded inbox, and the fallback process's end callback only raises a flag.
 * The thread waits for these or for the policy's wake time, then feeds each event to the policy.
 * It carries out the actions that come back, and feeds each outcome (a start's result, GNOME's
 * answer) back before the next event. Actions become process starts and stops, session-bus calls
 * to GNOME Shell, log lines and once-per-login notices. Log lines use the details saved by the
 * last action that found them.
 */
#include "internal/desktop/supervisor.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <utility>
#include <vector>

#include "internal/desktop/notices.h"

extern char** environ;

namespace quorvel::desktop {
namespace {

using Clock = std::chrono::steady_clock;

// Returned bare by DefaultFallbackProgram when no executable copy sits beside this program.
constexpr const char* kFallbackProgram = "quorvel-tray-fallback";
// Both GNOME notices share one marker: the user is told about the extension once a login.
constexpr const char* kGnomeMarker = "gnome-extension-notice";
// A marker separate from the GNOME one, so each kind of notice is given at most once per login.
constexpr const char* kNoTrayMarker = "no-tray-notice";

// An unset variable gives `fallback`; a set but empty one gives an empty string.
std::string EnvOr(const char* name, const std::string& fallback) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : fallback;
}

// Fills in only empty fields. If reading /proc/self/exe fails, the error is dropped,
// DefaultFallbackProgram gets an empty path and returns the bare name.
SupervisorOptions WithDefaults(SupervisorOptions options) {
  if (options.runtime_dir.empty()) options.runtime_dir = EnvOr("XDG_RUNTIME_DIR", "");
  if (options.fallback_program.empty()) {
    std::error_code ignored;
    options.fallback_program = DefaultFallbackProgram(std::filesystem::read_symlink("/proc/self/exe", ignored));
  }
  return options;
}

// This process's environment, with the session bus the supervisor was given.
std::optional<std::vector<std::string>> ChildEnvironment(const std::string& busAddress) {
  // With no address given, env stays nullopt.
  if (busAddress.empty()) return std::nullopt;
  std::vector<std::string> env;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    // Drops any inherited bus address so the child sees exactly one: with a parent holding address
    // A and `busAddress` B, only B remains.
    if (std::string_view(*entry).starts_with("DBUS_SESSION_BUS_ADDRESS=")) continue;
    env.emplace_back(*entry);
  }
  env.push_back("DBUS_SESSION_BUS_ADDRESS=" + busAddress);
  return env;
}

GnomeAnswer AnswerOf(ExtensionState state) {
  switch (state) {
    case ExtensionState::kEnabled: return GnomeAnswer::kExtensionOn;
    case ExtensionState::kDisabled: return GnomeAnswer::kExtensionOff;
    case ExtensionState::kNotInstalled: return GnomeAnswer::kExtensionMissing;
    case ExtensionState::kBroken: return GnomeAnswer::kExtensionBroken;
  }
  // A state matching none of the cases above is treated as broken.
  return GnomeAnswer::kExtensionBroken;
}

}  // namespace

// For a self of /opt/q/bin/quorvel this tries /opt/q/bin/quorvel-tray-fallback and uses it only if
// it is executable.
std::string DefaultFallbackProgram(const std::string& self) {
  if (!self.empty()) {
    const std::string beside = (std::filesystem::path(self).parent_path() / kFallbackProgram).string();
    if (::access(beside.c_str(), X_OK) == 0) return beside;
  }
  return kFallbackProgram;
}

// Members are built in header order: options_ gets its defaults before policy_ and notices_ read
// it, and thread_ starts only after everything it uses exists. The end callback may run off the
// supervisor's thread, so it only sets a flag under mu_ and wakes the thread.
Supervisor::Supervisor(SupervisorOptions options, logs::Logger& logger)
    : options_(WithDefaults(std::move(options))),
      logger_(logger),
      policy_(options_.policy),
      fallback_([this] {
        std::lock_guard lock(mu_);
        fallback_ended_ = true;
        wake_.notify_all();
      }),
      notices_({.app_name = options_.app_name,
                .app_icon = options_.app_icon,
                .bus_address = options_.bus_address,
                .runtime_dir = options_.runtime_dir},
               logger_),
      thread_([this](std::stop_token stop) { Run(stop); }) {}

// The thread goes first (it stops the program on its way out), then the notices' callbacks, then
// the program's waiter: none of them outlives what it uses.
Supervisor::~Supervisor() = default;

void Supervisor::WatcherChanged(bool present) { Post(event::WatcherChanged{present}); }

// Events are queued in arrival order; notify_all ends a Wait in progress.
void Supervisor::Post(Event event) {
  std::lock_guard lock(mu_);
  inbox_.push_back(std::move(event));
  wake_.notify_all();
}

// wake_at carries the last decision's wake into the next Wait. A stop ends the loop before events
// that arrived with it are decided, then stops the program.
void Supervisor::Run(std::stop_token stop) {
  std::optional<TimePoint> wake_at;
  while (true) {
    std::deque<Event> events = Wait(stop, wake_at);
    if (stop.stop_requested()) break;
    // The last decision's wake replaces earlier ones, since it reflects every event before it.
    for (Event& event : events) wake_at = Decide(std::move(event));
  }
  fallback_.Stop();
}

std::deque<Event> Supervisor::Wait(std::stop_token stop, std::optional<TimePoint> wake_at) {
  std::deque<Event> events;
  bool ended = false;
  {
    std::unique_lock lock(mu_);
    const auto arrived = [this] { return !inbox_.empty() || fallback_ended_; };
    if (wake_at) {
      // Returns on a stop request, on the predicate becoming true, or at the wake time.
      wake_.wait_until(lock, stop, *wake_at, arrived);
    } else {
      wake_.wait(lock, stop, arrived);
    }
    events.swap(inbox_);
    ended = std::exchange(fallback_ended_, false);
  }
  // First: the program may have ended before what arrived with it (a watcher coming, say).
  if (ended) {
    // Gives nothing when the end was already taken, as StopFallback does, so an end on request is
    // not reported.
    if (auto end = fallback_.TakeEnded()) {
      last_end_ = end->status;
      // Goes in front of what arrived with it: an end and a watcher arriving together are decided
      // end first.
      events.push_front(event::FallbackEnded{.end = Classify(end->status), .ran = end->ran});
    }
  }
  // Nothing arrived, so time ran out, and the policy gets a TimeReached to look again.
  if (events.empty()) events.push_back(event::TimeReached{});
  return events;
}

// Outcomes are decided after the current decision's actions, in order. A TimeReached giving
// kAskGnome, then GnomeAnswered giving kStartFallback, then FallbackStarted makes three calls to
// the policy, and the last one's wake is returned.
std::optional<TimePoint> Supervisor::Decide(Event first) {
  std::deque<Event> pending;
  pending.push_back(std::move(first));
  std::optional<TimePoint> wake_at;
  while (!pending.empty()) {
    const Decision decision = policy_.On(pending.front(), Clock::now());
    pending.pop_front();
    wake_at = decision.wake_at;
    for (const Action action : decision.actions) {
      if (std::optional<Event> outcome = CarryOut(action)) pending.push_back(std::move(*outcome));
    }
  }
  return wake_at;
}

// Only StartFallback and AskGnome have outcomes; every other action is a side effect.
std::optional<Event> Supervisor::CarryOut(Action action) {
  switch (action) {
    case Action::kStartFallback: return StartFallback();
    case Action::kStopFallback: StopFallback(); return std::nullopt;
    case Action::kAskGnome: return AskGnome();
    case Action::kEnableExtension: EnableExtension(); return std::nullopt;
    case Action::kTellExtensionOff:
    case Action::kTellExtensionMissing:
    case Action::kTellNoTray: Tell(action); return std::nullopt;
    case Action::kSayTrayHostAppeared:
    case Action::kSayShowingInX11:
    case Action::kSayProgramMissing:
    case Action::kSayNoXTray:
    case Action::kSayXTrayAgain:
    case Action::kSayCrashed:
    case Action::kSayGnomeExtensionOn:
    case Action::kSayGnomeExtensionBroken:
    case Action::kSayNoTray: Say(action); return std::nullopt;
  }
  return std::nullopt;
}

Event Supervisor::StartFallback() {
  const std::string item = options_.item_bus_name ? options_.item_bus_name() : std::string();
  // Without a bus name for our item there is nothing to show, so no start is tried.
  if (item.empty()) return event::ItemNotOnBus{};
  exec::Command command{.argv = {options_.fallback_program, "--item", item, "--menu", options_.menu_path},
                        .env = ChildEnvironment(options_.bus_address)};
  if (auto started = fallback_.Start(command); !started) {
    // Kept for kSayProgramMissing, which the policy sends in its decision on FallbackMissing.
    start_error_ = started.error();
    return event::FallbackMissing{};
  }
  return event::FallbackStarted{};
}

void Supervisor::StopFallback() {
  fallback_.Stop();
  // Taking the end here keeps Wait from turning it into FallbackEnded.
  static_cast<void>(fallback_.TakeEnded());  // asked for: no failure
}

Event Supervisor::AskGnome() {
  auto bus = ShellBus::Open(options_.bus_address);
  const Result<bool> shell =
      bus ? bus->NameHasOwner(kGnomeShellName, options_.call_timeout) : Result<bool>(std::unexpected(bus.error()));
  if (!shell) {
    logger_.Error("failed to look for GNOME Shell on the session bus", {logs::Err(shell.error())});
    return event::GnomeAnswered{GnomeAnswer::kCannotTell};
  }
  if (!*shell) return event::GnomeAnswered{GnomeAnswer::kNotGnome};
  auto extension = bus->QueryAppIndicator(options_.call_timeout);
  if (!extension) {
    logger_.Error("failed to ask GNOME Shell about its AppIndicator extension", {logs::Err(extension.error())});
    // Still GNOME, where "no system tray" would be wrong: the extension is what it needs.
    extension = AppIndicatorExtension{};
  }
  // Kept for the uuid and name used by later lines, notices and EnableExtension.
  extension_ = *extension;
  return event::GnomeAnswered{AnswerOf(extension_.state)};
}

void Supervisor::EnableExtension() {
  auto bus = ShellBus::Open(options_.bus_address);
  // Uses the uuid from the last AskGnome. Success and failure are only logged; no event goes back
  // to the policy.
  const Status enabled =
      bus ? bus->EnableExtension(extension_.uuid, options_.call_timeout) : Status(std::unexpected(bus.error()));
  if (!enabled) {
    logger_.Error("failed to turn on GNOME's AppIndicator extension", {logs::Err(enabled.error())});
    return;
  }
  // The item registers with the watcher the extension brings by itself.
  logger_.Info("turned on GNOME's AppIndicator extension", {logs::String("extension", extension_.uuid)});
}

void Supervisor::Say(Action line) {
  const logs::Field program = logs::String("program", options_.fallback_program);
  const logs::Field extension = logs::String("extension", extension_.uuid);
  switch (line) {
    case Action::kSayTrayHostAppeared:
      logger_.Info("a tray host appeared: the icon moved there from the X11 system tray");
      return;
    case Action::kSayShowingInX11:
      logger_.Info("no tray host on the bus: showing the icon in the X11 system tray", {program});
      return;
    case Action::kSayProgramMissing:
      logger_.Error("failed to start the X11 tray icon program",
                    {program, logs::Err(start_error_.value_or(Error("not started")))});
      return;
    case Action::kSayNoXTray: logger_.Info("the X display has no system tray"); return;
    case Action::kSayXTrayAgain: logger_.Info("the X display has a system tray again"); return;
    case Action::kSayCrashed:
      logger_.Error("the X11 tray icon program ended unexpectedly; restarting it with back-off",
                    {logs::String("status", last_end_.Describe())});
      return;
    case Action::kSayGnomeExtensionOn:
      logger_.Info("GNOME's AppIndicator extension is on, but no tray host is on the bus", {extension});
      return;
    case Action::kSayGnomeExtensionBroken:
      logger_.Warn("GNOME's AppIndicator extension is installed but does not run", {extension});
      return;
    case Action::kSayNoTray: logger_.Warn("no system tray on this desktop: the tray icon cannot be shown"); return;
    default: return;
  }
}

void Supervisor::Tell(Action notice) {
  switch (notice) {
    case Action::kTellExtensionOff:
      if (!notices_.FirstInLogin(kGnomeMarker)) return;
      logger_.Info("GNOME's AppIndicator extension is off: offering to turn it on",
                   {logs::String("extension", extension_.uuid)});
      // "default" is the notification's default action, which is taken as agreeing to turn the
      // extension on. Post lets the callback run on any thread.
      notices_.Send(ExtensionDisabledNotice(extension_.name), [this](const std::string& key) {
        if (key == kEnableExtensionAction || key == "default") Post(event::EnableRequested{});
      });
      return;
    case Action::kTellExtensionMissing:
      if (!notices_.FirstInLogin(kGnomeMarker)) return;
      logger_.Info("GNOME's AppIndicator extension is not installed: telling the user which package to install",
                   {logs::String("package", kExtensionPackage)});
      notices_.Send(ExtensionMissingNotice());
      return;
    case Action::kTellNoTray:
      // Sent only when this is the first no-tray notice of the login.
      if (notices_.FirstInLogin(kNoTrayMarker)) notices_.Send(NoTrayNotice());
      return;
    default: return;
  }
}

}  // namespace quorvel::desktop
