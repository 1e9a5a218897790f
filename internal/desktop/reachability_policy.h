#pragma once

// When the tray's icon needs the X11 tray icon program, and what the log and the user are told.
//
// While a StatusNotifierWatcher is on the session bus the desktop's host shows the item and nothing
// is done. When none has come a grace period after the platform said so (at start, or when the
// watcher left), the program is started, and restarted with back-off whenever it ends; it is
// stopped once a watcher is back. On GNOME the extension that brings a watcher is what the user is
// told about; with no tray of any kind for a while, that the icon cannot be shown.
//
// The policy does no I/O and reads no clock: it hears events and answers with actions, which the
// Supervisor carries out, feeding their outcomes back as events before anything else.

#include <chrono>
#include <optional>
#include <ostream>
#include <set>
#include <string_view>
#include <variant>
#include <vector>

#include "internal/desktop/fallback_process.h"

namespace quorvel::desktop {

using TimePoint = std::chrono::steady_clock::time_point;

// What GNOME Shell said about its AppIndicator extension.
enum class GnomeAnswer {
  kCannotTell,  // the bus could not be asked: asked again once a watcher came and went
  kNotGnome,
  kExtensionOn,
  kExtensionOff,
  kExtensionMissing,
  kExtensionBroken,
};

namespace event {
// From the platform: a StatusNotifierWatcher is on the bus, or is not (also: the bus was lost).
struct WatcherChanged {
  bool present = false;
};
// The time a Decision asked to be woken at has come.
struct TimeReached {};
// Outcomes of Action::kStartFallback.
struct FallbackStarted {};
struct FallbackMissing {};  // could not be started: not installed, not executable
struct ItemNotOnBus {};     // our item owns no bus name (yet): nothing for the program to show
// The program ended by itself (a stop on request is not reported).
struct FallbackEnded {
  FallbackEnd end = FallbackEnd::kFailed;
  std::chrono::steady_clock::duration ran{};
};
// Outcome of Action::kAskGnome.
struct GnomeAnswered {
  GnomeAnswer answer = GnomeAnswer::kNotGnome;
};
// The user chose "Turn on" in the notice about the extension.
struct EnableRequested {};
}  // namespace event

using Event = std::variant<event::WatcherChanged, event::TimeReached, event::FallbackStarted, event::FallbackMissing,
                           event::ItemNotOnBus, event::FallbackEnded, event::GnomeAnswered, event::EnableRequested>;

enum class Action {
  kStartFallback,  // answered with FallbackStarted, FallbackMissing or ItemNotOnBus
  kStopFallback,   // waits for the program; how it ended is not reported
  kAskGnome,       // answered with GnomeAnswered
  kEnableExtension,
  // Log lines.
  kSayTrayHostAppeared,
  kSayShowingInX11,
  kSayProgramMissing,
  kSayNoXTray,
  kSayXTrayAgain,
  kSayCrashed,
  kSayGnomeExtensionOn,
  kSayGnomeExtensionBroken,
  kSayNoTray,
  // Notices to the user, each at most once per login.
  kTellExtensionOff,
  kTellExtensionMissing,
  kTellNoTray,
};
std::string_view Name(Action action);
inline std::ostream& operator<<(std::ostream& out, Action action) { return out << Name(action); }

struct Decision {
  std::vector<Action> actions;
  // When to be told TimeReached unless another event comes first; nullopt: not before one does.
  std::optional<TimePoint> wake_at;
};

struct PolicyOptions {
  std::chrono::milliseconds watcher_grace{2000};
  std::chrono::milliseconds first_restart_delay{2000};
  std::chrono::milliseconds max_restart_delay{std::chrono::minutes(5)};
  // A program that ran this long counts as healthy: its next end restarts it after the first delay.
  std::chrono::milliseconds healthy_run{std::chrono::minutes(1)};
  // How long the X display may show no system tray before the user is told: an X server or a panel
  // restarting has it back within seconds.
  std::chrono::milliseconds no_tray_patience{15000};
  // Our item takes a moment to own its name after start; the program waits for it this long at a time.
  std::chrono::milliseconds item_name_poll{500};
};

class ReachabilityPolicy {
 public:
  explicit ReachabilityPolicy(PolicyOptions options);

  Decision On(const Event& event, TimePoint now);

 private:
  void Handle(const event::WatcherChanged& changed, TimePoint now, Decision& decision);
  void Handle(const event::TimeReached&, TimePoint, Decision&) {}
  void Handle(const event::FallbackStarted&, TimePoint now, Decision& decision);
  void Handle(const event::FallbackMissing&, TimePoint now, Decision& decision);
  void Handle(const event::ItemNotOnBus&, TimePoint now, Decision& decision);
  void Handle(const event::FallbackEnded& ended, TimePoint now, Decision& decision);
  void Handle(const event::GnomeAnswered& answered, TimePoint now, Decision& decision);
  void Handle(const event::EnableRequested&, TimePoint now, Decision& decision);

  // What the situation calls for after any event.
  void Look(TimePoint now, Decision& decision);
  void WatcherPresent(Decision& decision);
  void NoWatcher(TimePoint now, Decision& decision);
  // Tells of a lasting stretch without a system tray; returns when to decide while it has not lasted.
  std::optional<TimePoint> DecideNoTray(TimePoint now, Decision& decision);
  // Marks the start of a stretch without a system tray.
  void NoTrayFor(TimePoint now);
  // Adds `line` unless it was said and not forgotten since.
  void SayOnce(Action line, Decision& decision);
  bool GnomeIsTheWay() const;

  PolicyOptions options_;
  Backoff backoff_;
  std::optional<bool> watcher_;  // unknown until the platform tells
  bool running_ = false;
  // The action whose outcome is due before anything else is decided.
  std::optional<Action> awaiting_;
  std::optional<GnomeAnswer> gnome_;
  std::optional<TimePoint> no_watcher_since_;
  std::optional<TimePoint> next_start_;  // nullopt: at once, once the program is not running
  // Since when the X display has shown no system tray (or the program could not start); told only if
  // that lasts.
  std::optional<TimePoint> no_tray_since_;
  // Lines said once: some for good, some until what made them is over (forgotten then).
  std::set<Action> said_;
};

}  // namespace quorvel::desktop
