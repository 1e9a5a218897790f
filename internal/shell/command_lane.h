#pragma once

// The connection's one lane: every command that changes the connection (connect, disconnect, the
// stop before an organization switch, the refresh's status check) runs here, one at a time, on the
// lane's own thread, so two of them never interleave. Who asks decides how it waits:
//
// - a user's click is dropped while a command runs or waits (a click only reaches a tray that is
//   ready for it);
// - the program's commands queue in the order given and wait for their turn, and optionally for
//   their end;
// - the refresh's status check gives way: it is skipped while a command runs or waits (the command
//   owns the connection's form meanwhile), and a user's click that comes during it waits for it
//   instead of being dropped. It runs on the caller's thread, holding the lane: a pass every few
//   seconds costs no hand-over between threads.
//
// A command asked for from the lane's own thread (or from inside a check) runs at once, in place.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>

namespace quorvel::shell {

class CommandLane {
 public:
  using Command = std::function<void()>;

  enum class Outcome {
    kDone,      // ran to its end (or, for kUntilStarted, started)
    kNotRun,    // the lane closed or `stop` came first; or a check skipped for a busy lane
    kTimedOut,  // started, but still running when the bound ran out
  };
  enum class Wait { kUntilStarted, kUntilEnded };

  CommandLane();
  // Closes the lane and waits for a running command.
  ~CommandLane();
  CommandLane(const CommandLane&) = delete;
  CommandLane& operator=(const CommandLane&) = delete;

  // A user's command: false when dropped (busy, or closed).
  bool Offer(Command command);
  // The program's command, after those already waiting. `bound` limits the wait for the end once
  // the command has started.
  Outcome Run(Command command, std::stop_token stop, Wait wait = Wait::kUntilEnded,
              std::chrono::milliseconds bound = std::chrono::hours(24));
  // A check that gives way to commands: kNotRun at once while one runs or waits; else it runs on
  // the calling thread while the lane waits.
  Outcome RunUnlessBusy(Command command);

  // Drops the commands not started and refuses new ones; a running one finishes. Safe from a
  // command.
  void Close();
  // Close, then waits for the running command. Never from a command.
  void CloseAndWait();

 private:
  struct Job {
    Command command;
    bool started = false;
    bool ended = false;
    bool dropped = false;
  };

  void serve(std::stop_token stop);
  // Queues `job` and waits as asked.
  Outcome enqueueAndWait(const std::shared_ptr<Job>& job, const std::stop_token& stop, Wait wait,
                         std::chrono::milliseconds bound);
  bool onLane() const {
    const std::thread::id self = std::this_thread::get_id();
    return self == thread_id_ || self == checking_thread_.load();
  }
  // A check runs in place; under mu_.
  bool checking() const { return checking_thread_.load() != std::thread::id(); }

  std::mutex mu_;
  std::condition_variable_any changed_;
  std::deque<std::shared_ptr<Job>> queue_;
  std::shared_ptr<Job> running_;
  bool closed_ = false;
  std::thread::id thread_id_;
  // The thread running a check in place, while it does; set and cleared under mu_.
  std::atomic<std::thread::id> checking_thread_{};
  // Last: started once the members above exist, joined before they go.
  std::jthread thread_;
};

}  // namespace quorvel::shell
