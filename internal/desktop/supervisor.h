#pragma once

// Makes sure the user can reach the tray on any desktop: carries out what the reachability policy
// decides (reachability_policy.h) as the platform reports the StatusNotifierWatcher coming and
// going. It starts and stops the X11 tray icon program (quorvel-tray-fallback), asks GNOME Shell
// about its extension and sends the notices.
//
// Everything runs on a thread of the supervisor's own; the platform's loop is never waited on.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "internal/desktop/fallback_process.h"
#include "internal/desktop/gnome_extensions.h"
#include "internal/desktop/notice_sender.h"
#include "internal/desktop/reachability_policy.h"
#include "internal/logs/logger.h"
#include "lib/systray/protocol.h"

namespace quorvel::desktop {

// Members carry default initializers so that designated initializers may name only some.
struct SupervisorOptions {
  // The bus name our item owns, empty while it owns none.
  std::function<std::string()> item_bus_name = {};
  std::string menu_path = systray::protocol::kMenuPath;
  // Empty: the user's session bus. The bus the program, GNOME Shell and notices are reached on.
  std::string bus_address = {};
  // Empty: quorvel-tray-fallback beside this program, else on the search path.
  std::string fallback_program = {};
  // Where the once-per-login markers go; empty: $XDG_RUNTIME_DIR.
  std::string runtime_dir = {};
  std::string app_name = "Quorvel";
  std::string app_icon = "quorvel-tray";
  PolicyOptions policy = {};
  std::chrono::milliseconds call_timeout{5000};
};

class Supervisor {
 public:
  Supervisor(SupervisorOptions options, logs::Logger& logger);
  // Stops the fallback program and the supervisor's thread.
  ~Supervisor();
  Supervisor(const Supervisor&) = delete;
  Supervisor& operator=(const Supervisor&) = delete;

  // The platform's watcherChanged: safe from any thread, returns at once.
  void WatcherChanged(bool present);

 private:
  void Post(Event event);
  void Run(std::stop_token stop);
  // Waits for events, the program's end or `wake_at`; returns what arrived (TimeReached when only
  // time passed).
  std::deque<Event> Wait(std::stop_token stop, std::optional<TimePoint> wake_at);
  // Decides on `first`, then on the outcome of each action, in order; returns when to wake.
  std::optional<TimePoint> Decide(Event first);
  // Carries out one action; returns its outcome where it has one.
  std::optional<Event> CarryOut(Action action);
  Event StartFallback();
  void StopFallback();
  Event AskGnome();
  void EnableExtension();
  void Say(Action line);
  void Tell(Action notice);

  SupervisorOptions options_;
  logs::Logger& logger_;
  ReachabilityPolicy policy_;

  std::mutex mu_;
  std::condition_variable_any wake_;
  std::deque<Event> inbox_;      // guarded by mu_
  bool fallback_ended_ = false;  // guarded by mu_

  // What the lines say: found by the last action that looked.
  std::optional<Error> start_error_;
  exec::ExitStatus last_end_;
  AppIndicatorExtension extension_;

  // After what their callbacks use, before the thread.
  FallbackProcess fallback_;
  NoticeSender notices_;
  std::jthread thread_;
};

// The fallback program to run when none is configured: beside `self` (this program's own path),
// else looked up on the search path.
std::string DefaultFallbackProgram(const std::string& self);

}  // namespace quorvel::desktop
