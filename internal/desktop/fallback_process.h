#pragma once

// The X11 tray icon program as a child of the tray: started, watched, and stopped on request.

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "lib/errors/error.h"
#include "lib/exec/process.h"
#include "lib/systray/backoff.h"

namespace quorvel::desktop {

// Why the program ended, as far as the reachability policy cares.
enum class FallbackEnd {
  kNoTray,  // no X display, or no system tray on it: retry later, quietly
  kNoItem,  // our item was not on the bus (yet), or left it
  kFailed,  // crashed or failed otherwise
};
FallbackEnd Classify(const exec::ExitStatus& status);

// Delays between restarts: doubling from `first` up to `max`.
using systray::Backoff;

class FallbackProcess {
 public:
  struct Ended {
    exec::ExitStatus status;
    std::chrono::steady_clock::duration ran{};
  };

  // `onEnded` runs on a thread of this object's when a started child ends by itself or is stopped.
  explicit FallbackProcess(std::function<void()> onEnded);
  // Stops a running child.
  ~FallbackProcess();
  FallbackProcess(const FallbackProcess&) = delete;
  FallbackProcess& operator=(const FallbackProcess&) = delete;

  // Fails when the program cannot be started (missing, not executable) or one already runs.
  Status Start(const exec::Command& command);
  bool Running() const;
  // How the last child ended, once; nullopt while it runs or when already taken.
  std::optional<Ended> TakeEnded();
  // Asks the child to end, and kills it if it has not after `grace`. Waits for it.
  void Stop(std::chrono::milliseconds grace = std::chrono::seconds(2));

 private:
  std::function<void()> on_ended_;
  mutable std::mutex mu_;
  std::optional<exec::Started> child_;
  std::chrono::steady_clock::time_point started_at_;
  std::optional<Ended> ended_;
  std::jthread waiter_;
};

}  // namespace quorvel::desktop
