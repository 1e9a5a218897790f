#pragma once

// Makes sure the user can reach the tray on any desktop. While a StatusNotifierWatcher is on the
// session bus the item is shown by the desktop's host and nothing is done here. When none has
// appeared a short while after start, or the watcher goes away, this starts the X11 tray icon
// program (quorvel-tray-fallback) for our item, and stops it once a watcher appears again. On GNOME
// without the AppIndicator extension the user is told once per login how to get the icon; with no
// tray of any kind for a while, that the icon cannot be shown.
//
// Everything runs on a thread of the supervisor's own; the tray itself is never waited on.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "internal/logs/logger.h"

#include <sdbus-c++/TypeTraits.h>

#include "internal/desktop/fallback_process.h"
#include "lib/notifications/client.h"
#include "lib/systray/protocol.h"

namespace sdbus {
class IConnection;
}  // namespace sdbus

namespace quorvel::desktop {

using FallbackProcessEnd = FallbackProcess::Ended;

// Members carry default initializers so that designated initializers may name only some.
struct SupervisorOptions {
  // The bus name our item owns, empty while it owns none.
  std::function<std::string()> itemBusName = {};
  std::string menuPath = systray::protocol::kMenuPath;
  // Empty: the user's session bus.
  std::string busAddress = {};
  // Empty: quorvel-tray-fallback beside this program, else on the search path.
  std::string fallbackProgram = {};
  // Where the once-per-login markers go; empty: $XDG_RUNTIME_DIR.
  std::string runtimeDir = {};
  std::string appName = "Quorvel";
  std::string appIcon = "quorvel-tray";
  // How long after start (or after the watcher left) a watcher may take to appear.
  std::chrono::milliseconds watcherGrace{2000};
  std::chrono::milliseconds firstRestartDelay{2000};
  std::chrono::milliseconds maxRestartDelay{std::chrono::minutes(5)};
  // A child that ran this long counts as healthy: its next failure restarts after the first delay.
  std::chrono::milliseconds healthyRun{std::chrono::minutes(1)};
  // How long the X display may show no system tray before the user is told: an X server or a panel
  // restarting has it back within seconds.
  std::chrono::milliseconds noTrayPatience{15000};
  std::chrono::milliseconds callTimeout{5000};
};

class Supervisor {
 public:
  Supervisor(SupervisorOptions options, logs::Logger& logger);
  // Stops the fallback program and the supervisor's thread.
  ~Supervisor();
  Supervisor(const Supervisor&) = delete;
  Supervisor& operator=(const Supervisor&) = delete;

 private:
  struct State;
  using TimePoint = std::chrono::steady_clock::time_point;

  void Run(std::stop_token stop);
  bool Connect();
  void WatchWatcher();
  // On the bus thread: serves the connection until it is left or lost.
  void ServeBus();
  // After the bus went away: forgets the connection, so that the next look connects anew.
  void DropConnection();
  // One look at the situation; returns when to look again unless something happens first.
  std::optional<TimePoint> Step(TimePoint now);
  void WatcherPresent();
  std::optional<TimePoint> NoWatcher(TimePoint now);
  void StartFallback(TimePoint now);
  // Marks the start of a stretch without a system tray.
  void NoTrayFor(TimePoint now);
  // Tells the user once the stretch lasted; returns when to decide while it has not yet.
  std::optional<TimePoint> DecideNoTray(TimePoint now);
  void FallbackEnded(TimePoint now, const FallbackProcessEnd& ended);
  void CheckGnome();
  void EnableRequestedExtension();
  void TellNoTray();
  void Notify(const notifications::Notification& notification, bool offersEnable);
  void Wake();

  SupervisorOptions options_;
  logs::Logger& logger_;
  std::unique_ptr<State> state_;
  std::unique_ptr<sdbus::IConnection> connection_;
  sdbus::Slot watcher_match_;
  std::unique_ptr<notifications::Client> notifier_;
  std::unique_ptr<FallbackProcess> fallback_;
  std::mutex mu_;
  std::condition_variable_any wake_;
  bool woken_ = false;
  bool bus_lost_ = false;  // guarded by mu_
  bool connect_failure_logged_ = false;
  Backoff reconnect_{std::chrono::milliseconds(250), std::chrono::seconds(10)};
  std::thread bus_thread_;
  std::jthread thread_;
};

// The fallback program to run when none is configured: beside `self` (this program's own path),
// else looked up on the search path.
std::string DefaultFallbackProgram(const std::string& self);

}  // namespace quorvel::desktop
