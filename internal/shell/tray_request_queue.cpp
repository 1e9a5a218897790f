/*
 * Runs tray requests on worker threads that it starts on demand, with all state kept under one
 * mutex. A request queues its work and either starts a thread or leaves the work to one that is
 * already running. Each thread loops in work, taking jobs through takeLocked with a waiting
 * refresh ahead of queued organizations, runs handlers with the lock released, and lists its id in
 * ended_ when nothing is left. The next start joins those threads, and Close joins all the others.
 * Serve must come first; until then, requests are dropped.
 */
#include "internal/shell/tray_request_queue.h"

#include <system_error>
#include <utility>

#include "lib/errorreport/guard.h"
#include "lib/plainlog/plainlog.h"

namespace quorvel::shell {

namespace {

// The names the log and error reports have always used for the two requests.
constexpr std::string_view kRefreshResources = "refresh_resources";
constexpr std::string_view kAddOrganization = "add_organization";

}  // namespace

TrayRequestQueue::TrayRequestQueue() : TrayRequestQueue(Limits{}) {}

TrayRequestQueue::TrayRequestQueue(Limits limits) : limits_(limits) {}

TrayRequestQueue::~TrayRequestQueue() { Close(); }

void TrayRequestQueue::Serve(Handlers handlers) {
  std::lock_guard lock(mutex_);
  if (serving_ || closed_) return;
  handlers_ = std::move(handlers);
  serving_ = true;
}

void TrayRequestQueue::RefreshResources() {
  std::lock_guard lock(mutex_);
  if (!serving_ || closed_ || refresh_waiting_) return;
  refresh_waiting_ = true;
  // The thread of the running refresh takes the waiting one next.
  if (refresh_running_) return;
  // When no thread can start, the waiting flag is cleared again, so a later refresh is not merged
  // into one that nothing will run.
  if (!startWorkerLocked(kRefreshResources)) {
    refresh_waiting_ = false;
    return;
  }
  noteAcceptedLocked();
}

void TrayRequestQueue::AddOrganization(std::string payload) {
  std::lock_guard lock(mutex_);
  if (!serving_ || closed_) return;
  // Only additions count as drops; a refresh that finds one already waiting is merged instead.
  if (additions_.size() >= limits_.queued) {
    noteDroppedLocked(kAddOrganization);
    return;
  }
  // The payload is queued after the start: a new thread blocks on mutex_ until this call returns,
  // so it still finds the payload. A failed start queues nothing.
  if (!startWorkerLocked(kAddOrganization)) return;
  noteAcceptedLocked();
  additions_.push_back(std::move(payload));
}

void TrayRequestQueue::Close() {
  std::map<std::thread::id, std::thread> workers;
  {
    std::lock_guard lock(mutex_);
    // A refresh waiting behind a running one is not counted.
    const std::size_t not_started = additions_.size() + (refresh_waiting_ && !refresh_running_ ? 1 : 0);
    if (!closed_ && not_started > 0) {
      plainlog::Printf("event bus stopping: {} handler calls not started are dropped", not_started);
    }
    closed_ = true;
    additions_.clear();
    refresh_waiting_ = false;
    ended_.clear();
    // Joined outside the lock, because each worker takes mutex_ again after its handler, finds
    // closed_ and leaves, which it could not do while Close held the lock.
    workers.swap(workers_);
  }
  for (auto& [id, worker] : workers) worker.join();
}

void TrayRequestQueue::work() {
  std::unique_lock lock(mutex_);
  while (std::optional<Job> job = takeLocked()) {
    lock.unlock();
    run(*job);
    lock.lock();
    // Clearing this lets takeLocked hand out a refresh that arrived during this one, possibly to
    // this same thread on its next turn.
    if (job->refresh) refresh_running_ = false;
  }
  --running_workers_;
  // After Close, this thread is already in the map that Close joins, so it is not listed again.
  if (!closed_) ended_.push_back(std::this_thread::get_id());
}

void TrayRequestQueue::run(const Job& job) const {
  if (job.refresh) {
    errorreport::RunGuarded("event handler " + std::string(kRefreshResources), [&] {
      if (handlers_.refresh_resources) handlers_.refresh_resources();
    });
    return;
  }
  errorreport::RunGuarded("event handler " + std::string(kAddOrganization), [&] {
    if (handlers_.add_organization) handlers_.add_organization(job.payload);
  });
}

std::optional<TrayRequestQueue::Job> TrayRequestQueue::takeLocked() {
  if (closed_) return std::nullopt;
  if (refresh_waiting_ && !refresh_running_) {
    refresh_waiting_ = false;
    refresh_running_ = true;
    return Job{.refresh = true, .payload = {}};
  }
  if (additions_.empty()) return std::nullopt;
  Job job{.refresh = false, .payload = std::move(additions_.front())};
  additions_.pop_front();
  return job;
}

bool TrayRequestQueue::startWorkerLocked(std::string_view what) {
  joinEndedLocked();
  // With the limit reached, a running thread takes the job from the queue later.
  if (running_workers_ >= limits_.workers) return true;
  try {
    std::thread worker([this] { work(); });
    const std::thread::id id = worker.get_id();
    workers_.emplace(id, std::move(worker));
    ++running_workers_;
  } catch (const std::system_error& e) {
    // Out of threads: the threads there are take the job later; with none, it is lost.
    if (running_workers_ == 0) {
      plainlog::Printf("event handler for {} lost: cannot start a thread: {}", what, e.what());
      return false;
    }
  }
  return true;
}

// A thread counted as ended has let go of the lock for good (it is held here): joining it waits
// for nothing but its exit.
void TrayRequestQueue::joinEndedLocked() {
  for (const std::thread::id id : ended_) {
    auto ended = workers_.find(id);
    if (ended == workers_.end()) continue;
    ended->second.join();
    workers_.erase(ended);
  }
  ended_.clear();
}

void TrayRequestQueue::noteAcceptedLocked() {
  if (dropped_ == 0) return;
  plainlog::Printf("event handler queue has room again after dropping {} handler calls", dropped_);
  dropped_ = 0;
}

void TrayRequestQueue::noteDroppedLocked(std::string_view what) {
  // For example, three drops log once, at the first; the next accepted request logs the count 3
  // and resets it.
  if (dropped_++ == 0) {
    plainlog::Printf("event handler queue full: dropping handler calls, starting with one for {}", what);
  }
}

}  // namespace quorvel::shell
