#pragma once

// The I/O thread: polls the bus connection and the wake-up eventfd, publishes coalesced changes,
// keeps the connection (reconnecting with back-off) and hands clicks to lanes.

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include "lib/systray/backoff.h"
#include "lib/systray/model.h"
#include "lib/systray/session.h"
#include "lib/systray/tray.h"

namespace quorvel::systray::detail {

class Loop {
 public:
  Loop(Options options, std::shared_ptr<Model> model, std::shared_ptr<Waker> waker);
  ~Loop();
  Loop(const Loop&) = delete;
  Loop& operator=(const Loop&) = delete;

  void Run(std::function<void()> onReady, std::function<void()> onExit);
  void Quit();
  std::string BusName() const;
  bool Registered() const;

 private:
  void Log(LogLevel level, std::string_view message) const;
  void OpenSession();
  void DropSession(std::string_view why);
  // Handles what is pending on the connection; false when there is none or it failed (and is dropped).
  bool ProcessOrDrop();
  // One pass over timers, requests, clicks and due publishes; when to wake for the next one.
  std::optional<Clock::time_point> Serve();
  // Sleeps until the bus, the waker or `wakeAt`; drops a connection that hung up.
  void Wait(std::optional<Clock::time_point> wakeAt);
  // Leaves the bus, then runs the exit handler.
  void Finish(const std::function<void()>& onExit);
  // Runs a program's handler; what it throws is logged after `failed`.
  void CallHandler(const std::function<void()>& handler, std::string_view failed) const;
  void FlushIfDue(Clock::time_point now, std::optional<Clock::time_point>& wakeAt);
  void Flush();
  // Keeps the opened on-demand sub-menus of the menu about to be published.
  void KeepOpened(const Snapshot& next);
  // Stamps the sub-menus whose entries changed with a new generation (for AboutToShow).
  void StampChanges(const Changes& changes);
  // Sends the toggle states of clicked checkboxes from the published menu, nothing else.
  void ResendToggles();
  bool OnEvent(std::int32_t id, const std::string& event);
  void DispatchClicks();
  void UpdateStatus();
  // Tells Options::watcherChanged when what is known of the watcher changed.
  void ReportWatcher();
  int PollTimeoutMs(std::optional<Clock::time_point> wakeAt) const;
  void TrimIfDue(Clock::time_point now, std::optional<Clock::time_point>& wakeAt);

  Options options_;
  std::shared_ptr<Model> model_;
  std::shared_ptr<Waker> waker_;
  std::atomic<bool> quit_{false};
  std::atomic<bool> ran_{false};
  std::jthread ready_;

  mutable std::mutex status_mu_;
  std::string bus_name_;
  bool registered_ = false;

  // Loop thread only.
  Published published_;
  std::unique_ptr<Session> session_;
  Backoff connect_backoff_;
  // The watcher's presence as last told to Options::watcherChanged.
  std::optional<bool> watcher_reported_;
  Clock::time_point next_connect_{};
  std::unordered_set<std::int32_t> resend_toggle_;
  std::optional<Clock::time_point> local_dirty_since_;
  std::vector<std::shared_ptr<Node>> clicked_;
  // After a large menu was replaced: when to hand the freed memory back (see Flush).
  std::optional<Clock::time_point> trim_at_;
};

}  // namespace quorvel::systray::detail
