/*
 * Runs the lane with one mutex, one condition variable and a deque of shared Jobs served by the
 * jthread in serve. A queued job moves from queue_ to running_ under mu_. Its started, ended and
 * dropped flags are what the waiting caller watches through changed_. A check does not queue.
 * Instead it sets checking_thread_ and runs on its caller, and serve holds back while that is set.
 * onLane compares the current thread with both the lane's thread and the checking thread, so that
 * a nested request runs in place and does not wait on itself.
 */
#include "internal/shell/command_lane.h"

namespace quorvel::shell {

CommandLane::CommandLane() {
  thread_ = std::jthread([this](std::stop_token stop) { serve(std::move(stop)); });
  std::lock_guard lock(mu_);
  // The id exists only once the jthread does. It is written under mu_, which serve also takes
  // before it runs any command.
  thread_id_ = thread_.get_id();
}

CommandLane::~CommandLane() { CloseAndWait(); }

bool CommandLane::Offer(Command command) {
  // Unlike Run, a click from the lane's own thread or from inside a check is refused, not run in
  // place.
  if (onLane()) return false;  // a command clicking for the user: it is busy by definition
  std::lock_guard lock(mu_);
  if (closed_) return false;
  // A check in progress holds the lane only briefly: the click waits behind it.
  if (running_ || !queue_.empty()) return false;
  queue_.push_back(std::make_shared<Job>(Job{.command = std::move(command)}));
  changed_.notify_all();
  return true;
}

CommandLane::Outcome CommandLane::Run(Command command, std::stop_token stop, Wait wait,
                                      std::chrono::milliseconds bound) {
  if (onLane()) {
    // Waiting for the lane thread from the lane thread would never end, so the command runs at
    // once.
    command();
    return Outcome::kDone;
  }
  return enqueueAndWait(std::make_shared<Job>(Job{.command = std::move(command)}), stop, wait, bound);
}

CommandLane::Outcome CommandLane::RunUnlessBusy(Command command) {
  if (onLane()) {
    command();
    return Outcome::kDone;
  }
  {
    std::lock_guard lock(mu_);
    // A second check from another thread also gets kNotRun while the first one holds the lane.
    if (closed_ || running_ || checking() || !queue_.empty()) return Outcome::kNotRun;
    // Set under mu_, where serve evaluates checking(), so serve cannot start a queued job while
    // the check runs.
    checking_thread_ = std::this_thread::get_id();
  }
  command();
  std::lock_guard lock(mu_);
  checking_thread_ = std::thread::id();
  // Wakes serve so that a click queued during the check starts now.
  changed_.notify_all();
  return Outcome::kDone;
}

CommandLane::Outcome CommandLane::enqueueAndWait(const std::shared_ptr<Job>& job, const std::stop_token& stop,
                                                 Wait wait, std::chrono::milliseconds bound) {
  std::unique_lock lock(mu_);
  if (closed_) return Outcome::kNotRun;
  queue_.push_back(job);
  changed_.notify_all();
  // Returns when the job starts, when Close drops it, or when `stop` is requested.
  changed_.wait(lock, stop, [&] { return job->started || job->dropped; });
  if (!job->started) {
    // Not taken: a stopped caller withdraws its command.
    std::erase(queue_, job);
    return Outcome::kNotRun;
  }
  if (wait == Wait::kUntilStarted) return Outcome::kDone;
  // `bound` counts only from the start, so a long wait in the queue does not use it up. The wait
  // returns false on timeout or on stop.
  const bool ended = changed_.wait_for(lock, stop, bound, [&] { return job->ended; });
  if (ended) return Outcome::kDone;
  return stop.stop_requested() ? Outcome::kNotRun : Outcome::kTimedOut;
}

void CommandLane::serve(std::stop_token stop) {
  std::unique_lock lock(mu_);
  while (true) {
    // A check running in place holds the lane until it ends.
    changed_.wait(lock, stop, [&] { return closed_ || (!queue_.empty() && !checking()); });
    // Jobs still queued at this point were marked dropped by Close, and their callers are already
    // woken.
    if (closed_ || stop.stop_requested()) return;
    running_ = std::move(queue_.front());
    queue_.pop_front();
    running_->started = true;
    changed_.notify_all();
    // mu_ is released while the command runs, so Offer, Run and Close can proceed meanwhile; this
    // is what lets Close be called from inside a command.
    lock.unlock();
    running_->command();
    lock.lock();
    running_->ended = true;
    running_.reset();
    changed_.notify_all();
  }
}

void CommandLane::Close() {
  std::lock_guard lock(mu_);
  closed_ = true;
  for (const auto& job : queue_) job->dropped = true;
  queue_.clear();
  changed_.notify_all();
}

void CommandLane::CloseAndWait() {
  Close();
  // On the lane thread, joining itself would never return, so only Close takes effect.
  if (onLane()) return;
  // Wakes serve's stop-aware wait even when nothing is queued.
  thread_.request_stop();
  if (thread_.joinable()) thread_.join();
}

}  // namespace quorvel::shell
