/*
 * Decides, from events about the tray watcher, the X11 fallback program and GNOME's extension,
 * which actions to take and when to wake next. On passes each event to its Handle overload, which
 * updates state, then Look decides afresh from that state. While a requested action, asking GNOME
 * or starting the fallback, is outstanding, awaiting_ holds it and nothing more is decided until
 * its answering event arrives. Messages go through SayOnce, so each is said once until its entry
 * in said_ is erased.
 */
#include "internal/desktop/reachability_policy.h"

#include <algorithm>

namespace quorvel::desktop {
namespace {

// An unset time means no wake is needed, so the other one wins; with both, the sooner does.
std::optional<TimePoint> Earliest(std::optional<TimePoint> a, std::optional<TimePoint> b) {
  if (!a) return b;
  if (!b) return a;
  return std::min(*a, *b);
}

}  // namespace

std::string_view Name(Action action) {
  switch (action) {
    case Action::kStartFallback: return "StartFallback";
    case Action::kStopFallback: return "StopFallback";
    case Action::kAskGnome: return "AskGnome";
    case Action::kEnableExtension: return "EnableExtension";
    case Action::kSayTrayHostAppeared: return "SayTrayHostAppeared";
    case Action::kSayShowingInX11: return "SayShowingInX11";
    case Action::kSayProgramMissing: return "SayProgramMissing";
    case Action::kSayNoXTray: return "SayNoXTray";
    case Action::kSayXTrayAgain: return "SayXTrayAgain";
    case Action::kSayCrashed: return "SayCrashed";
    case Action::kSayGnomeExtensionOn: return "SayGnomeExtensionOn";
    case Action::kSayGnomeExtensionBroken: return "SayGnomeExtensionBroken";
    case Action::kSayNoTray: return "SayNoTray";
    case Action::kTellExtensionOff: return "TellExtensionOff";
    case Action::kTellExtensionMissing: return "TellExtensionMissing";
    case Action::kTellNoTray: return "TellNoTray";
  }
  // Reached only for a value outside the enum.
  return "?";
}

ReachabilityPolicy::ReachabilityPolicy(PolicyOptions options)
    : options_(options), backoff_(options.first_restart_delay, options.max_restart_delay) {}

Decision ReachabilityPolicy::On(const Event& event, TimePoint now) {
  Decision decision;
  // Handle runs before Look so the decision sees the state the event left.
  std::visit([&](const auto& e) { Handle(e, now, decision); }, event);
  Look(now, decision);
  return decision;
}

void ReachabilityPolicy::Handle(const event::WatcherChanged& changed, TimePoint, Decision&) {
  watcher_ = changed.present;
  // A bus that could not be asked last time may answer in the next stretch without a watcher.
  if (changed.present && gnome_ == GnomeAnswer::kCannotTell) gnome_.reset();
}

void ReachabilityPolicy::Handle(const event::FallbackStarted&, TimePoint, Decision& decision) {
  // Clears the pending start so Look may decide again; no restart is due while a child runs.
  awaiting_.reset();
  running_ = true;
  next_start_.reset();
  SayOnce(Action::kSayShowingInX11, decision);
}

void ReachabilityPolicy::Handle(const event::FallbackMissing&, TimePoint now, Decision& decision) {
  awaiting_.reset();
  SayOnce(Action::kSayProgramMissing, decision);
  // The retry is backed off, and a missing program also starts the no-tray patience clock.
  next_start_ = now + backoff_.Next();
  NoTrayFor(now);
}

void ReachabilityPolicy::Handle(const event::ItemNotOnBus&, TimePoint now, Decision&) {
  awaiting_.reset();
  // An item not yet on the bus is polled at a fixed interval, not backed off.
  next_start_ = now + options_.item_name_poll;
}

void ReachabilityPolicy::Handle(const event::FallbackEnded& ended, TimePoint now, Decision& decision) {
  running_ = false;
  // A run at least healthy_run long counts as recovered: delays start over and a crash may be said
  // again.
  if (ended.ran >= options_.healthy_run) {
    backoff_.Reset();
    said_.erase(Action::kSayCrashed);
  }
  switch (ended.end) {
    case FallbackEnd::kNoTray:
      SayOnce(Action::kSayNoXTray, decision);
      NoTrayFor(now);
      break;
    case FallbackEnd::kNoItem: break;
    case FallbackEnd::kFailed: SayOnce(Action::kSayCrashed, decision); break;
  }
  // Each end, of whatever kind, schedules the next start after the backoff delay, so quick ends in
  // a row wait longer each time.
  next_start_ = now + backoff_.Next();
}

void ReachabilityPolicy::Handle(const event::GnomeAnswered& answered, TimePoint, Decision& decision) {
  awaiting_.reset();
  // kCannotTell is stored too, so GNOME is not asked again until a watcher comes and clears it.
  gnome_ = answered.answer;
  switch (answered.answer) {
    // At login the shell may load the extension after we start: its watcher comes.
    case GnomeAnswer::kExtensionOn: decision.actions.push_back(Action::kSayGnomeExtensionOn); break;
    case GnomeAnswer::kExtensionBroken: decision.actions.push_back(Action::kSayGnomeExtensionBroken); break;
    case GnomeAnswer::kExtensionOff: decision.actions.push_back(Action::kTellExtensionOff); break;
    case GnomeAnswer::kExtensionMissing: decision.actions.push_back(Action::kTellExtensionMissing); break;
    case GnomeAnswer::kCannotTell:
    case GnomeAnswer::kNotGnome: break;
  }
}

void ReachabilityPolicy::Handle(const event::EnableRequested&, TimePoint, Decision& decision) {
  // A request is acted on only while the last answer was that the extension is off.
  if (gnome_ == GnomeAnswer::kExtensionOff) decision.actions.push_back(Action::kEnableExtension);
}

void ReachabilityPolicy::Look(TimePoint now, Decision& decision) {
  // Nothing to decide before the platform said whether a watcher is there.
  if (awaiting_ || !watcher_) return;
  if (*watcher_) {
    WatcherPresent(decision);
  } else {
    NoWatcher(now, decision);
  }
}

void ReachabilityPolicy::WatcherPresent(Decision& decision) {
  // A child running when a watcher appears is stopped; running_ is cleared now rather than on its
  // ended event.
  if (running_) {
    decision.actions.push_back(Action::kStopFallback);
    decision.actions.push_back(Action::kSayTrayHostAppeared);
    running_ = false;
  }
  // What was kept for the stretch without a watcher starts afresh, so the next such stretch gets a
  // new grace period and first delay.
  no_watcher_since_.reset();
  no_tray_since_.reset();
  next_start_.reset();
  backoff_.Reset();
  said_.erase(Action::kSayShowingInX11);
  said_.erase(Action::kSayCrashed);
}

void ReachabilityPolicy::NoWatcher(TimePoint now, Decision& decision) {
  // With a grace of 3s first seen at 10s, Looks before 13s only set a wake at 13s.
  if (!no_watcher_since_) no_watcher_since_ = now;
  const TimePoint grace_ends = *no_watcher_since_ + options_.watcher_grace;
  if (now < grace_ends) {
    decision.wake_at = grace_ends;
    return;
  }
  if (!gnome_) {
    // GNOME is asked before any fallback start; nothing else is decided until it answers.
    awaiting_ = Action::kAskGnome;
    decision.actions.push_back(Action::kAskGnome);
    return;
  }
  const std::optional<TimePoint> decide = DecideNoTray(now, decision);
  // With a child running, only the no-tray deadline needs a wake.
  if (running_) {
    decision.wake_at = decide;
    return;
  }
  // No restart time set, or it has passed: start now and wait for the result.
  if (!next_start_ || now >= *next_start_) {
    awaiting_ = Action::kStartFallback;
    decision.actions.push_back(Action::kStartFallback);
    return;
  }
  // Otherwise wake at whichever comes first, the no-tray deadline or the restart.
  decision.wake_at = Earliest(decide, next_start_);
}

std::optional<TimePoint> ReachabilityPolicy::DecideNoTray(TimePoint now, Decision& decision) {
  if (!no_tray_since_) return std::nullopt;
  // With no tray since t and patience P, a Look before t+P returns t+P as a wake time; at or after
  // it the verdict is taken once and the clock cleared.
  const TimePoint decide = *no_tray_since_ + options_.no_tray_patience;
  if (now < decide) return decide;
  no_tray_since_.reset();
  if (running_) {
    // A child running by the deadline means an X tray is there after all, so that is said instead.
    decision.actions.push_back(Action::kSayXTrayAgain);
    return std::nullopt;
  }
  // On GNOME the extension is what the user needs to hear of, not that there is no tray at all.
  if (GnomeIsTheWay() || said_.contains(Action::kSayNoTray)) return std::nullopt;
  SayOnce(Action::kSayNoTray, decision);
  decision.actions.push_back(Action::kTellNoTray);
  return std::nullopt;
}

void ReachabilityPolicy::NoTrayFor(TimePoint now) {
  if (!no_tray_since_) no_tray_since_ = now;
}

void ReachabilityPolicy::SayOnce(Action line, Decision& decision) {
  // insert reports whether the line was new; only then does it go into the decision.
  if (said_.insert(line).second) decision.actions.push_back(line);
}

bool ReachabilityPolicy::GnomeIsTheWay() const {
  // True when GNOME answered about its extension, found or not, and false for no answer,
  // kCannotTell or kNotGnome.
  return gnome_ == GnomeAnswer::kExtensionOn || gnome_ == GnomeAnswer::kExtensionOff ||
         gnome_ == GnomeAnswer::kExtensionMissing;
}

}  // namespace quorvel::desktop
