/*
 * Runs the fallback tray icon program as a child process and reports how it ended. Start launches
 * one child at a time and leaves a waiter thread blocked on its exit; that thread records status
 * and run time under the mutex, clears the child, then calls the callback. Running and TakeEnded
 * read that shared state, TakeEnded also clearing the record, and Stop ends the child and joins
 * the waiter; the destructor calls Stop.
 */
#include "internal/desktop/fallback_process.h"

#include <signal.h>

#include <algorithm>
#include <utility>

#include "fallback/exit_codes.h"

namespace quorvel::desktop {

FallbackEnd Classify(const exec::ExitStatus& status) {
  // Death by a signal counts as failure whatever the exit code.
  if (status.signal != 0) return FallbackEnd::kFailed;
  switch (status.code) {
    case fallback::kExitNoTrayManager:
    case fallback::kExitNoDisplay: return FallbackEnd::kNoTray;
    case fallback::kExitNoItem:
    // The item left the bus under a running tray: it reconnected under a new name.
    case fallback::kExitDone: return FallbackEnd::kNoItem;
    default: return FallbackEnd::kFailed;
  }
}

FallbackProcess::FallbackProcess(std::function<void()> onEnded) : on_ended_(std::move(onEnded)) {}

FallbackProcess::~FallbackProcess() { Stop(); }

Status FallbackProcess::Start(const exec::Command& command) {
  std::lock_guard lock(mu_);
  if (child_) return Fail("the tray icon program already runs");
  auto started = exec::Start(command);
  if (!started) return std::unexpected(started.error());
  // child_ is empty, so the old waiter has finished or is only running the callback; joining waits
  // for it before the new thread replaces it.
  if (waiter_.joinable()) waiter_.join();  // the previous child's, already done
  child_ = *started;
  started_at_ = std::chrono::steady_clock::now();
  ended_.reset();
  // The waiter holds its own copy of the exit future, so it needs no lock while waiting.
  waiter_ = std::jthread([this, exited = started->exited] {
    const exec::ExitStatus status = exited.get();
    {
      std::lock_guard ending(mu_);
      ended_ = Ended{status, std::chrono::steady_clock::now() - started_at_};
      child_.reset();
    }
    // Called outside the lock so the callback can call Running or TakeEnded without deadlocking.
    if (on_ended_) on_ended_();
  });
  return {};
}

bool FallbackProcess::Running() const {
  std::lock_guard lock(mu_);
  return child_.has_value();
}

std::optional<FallbackProcess::Ended> FallbackProcess::TakeEnded() {
  std::lock_guard lock(mu_);
  // Hands the record over once; a second call returns nothing until the next child ends.
  return std::exchange(ended_, std::nullopt);
}

void FallbackProcess::Stop(std::chrono::milliseconds grace) {
  std::shared_future<exec::ExitStatus> exited;
  // Copied under the lock so signals are sent without holding it, letting the waiter record the
  // exit meanwhile.
  pid_t pid = -1;
  {
    std::lock_guard lock(mu_);
    if (child_) {
      pid = child_->pid;
      exited = child_->exited;
    }
  }
  if (pid > 0) {
    // Signalled only while not yet reaped: a reaped pid may already belong to another process.
    if (exited.wait_for(std::chrono::seconds(0)) != std::future_status::ready) ::kill(pid, SIGTERM);
    // SIGKILL follows only if the child outlives the grace period after SIGTERM.
    if (exited.wait_for(grace) != std::future_status::ready) ::kill(pid, SIGKILL);
  }
  // Joining waits for the waiter to record the exit and run the callback.
  if (waiter_.joinable()) waiter_.join();
}

}  // namespace quorvel::desktop
