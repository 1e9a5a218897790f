/*
 * Runs submitted jobs on worker threads that Submit starts as needed, up to max_workers_, all fed
 * from one deque guarded by mutex_. Submit counts unreserved jobs against max_queued_ and drops
 * work when the queue is full or the pool is stopping. Each Work loop pops the front job under the
 * lock and runs it with the lock released. Stop sets stopping_, clears the queue, and joins the
 * threads it swaps out.
 */
#include "internal/eventbus/handler_pool.h"

#include <system_error>
#include <utility>

#include "lib/plainlog/plainlog.h"

namespace quorvel::eventbus {

// A worker limit of zero becomes one. A queue bound of zero drops every unreserved job.
HandlerPool::HandlerPool(std::size_t max_workers, std::size_t max_queued)
    : max_workers_(max_workers == 0 ? 1 : max_workers), max_queued_(max_queued) {}

HandlerPool::~HandlerPool() { Stop(); }

bool HandlerPool::Submit(Job job, const std::string& what, bool reserved) {
  std::unique_lock lock(mutex_);
  if (stopping_ || (!reserved && unreserved_queued_ >= max_queued_)) {
    NoteDropLocked(what);
    return false;
  }
  // A thread starts only when the idle workers cannot cover the queue plus this job: 2 idle with 1
  // queued starts none, and 2 idle with 2 queued starts one.
  if (idle_workers_ <= queue_.size() && workers_.size() < max_workers_) {
    try {
      workers_.emplace_back([this] { Work(); });
    } catch (const std::system_error& e) {
      // Out of threads: the workers there are take the job later; with none, it is lost.
      if (workers_.empty()) {
        plainlog::Printf("event handler for {} lost: cannot start a thread: {}", what, e.what());
        return false;
      }
    }
  }
  if (dropped_ > 0) {
    plainlog::Printf("event handler queue has room again after dropping {} handler calls", dropped_);
    dropped_ = 0;
  }
  queue_.push_back({std::move(job), reserved});
  if (!reserved) ++unreserved_queued_;
  lock.unlock();
  work_ready_.notify_one();
  return true;
}

void HandlerPool::NoteDropLocked(const std::string& what) {
  // Only the first drop since the last report is logged, so a flood writes a single line.
  if (dropped_++ == 0) {
    plainlog::Printf("event handler queue {}: dropping handler calls, starting with one for {}",
                     stopping_ ? "stopped" : "full", what);
  }
}

void HandlerPool::Stop() {
  std::vector<std::thread> workers;
  {
    std::lock_guard lock(mutex_);
    if (!stopping_ && !queue_.empty()) {
      plainlog::Printf("event bus stopping: {} handler calls not started are dropped", queue_.size());
    }
    stopping_ = true;
    queue_.clear();
    unreserved_queued_ = 0;
    workers.swap(workers_);
  }
  work_ready_.notify_all();
  for (std::thread& worker : workers) worker.join();
}

void HandlerPool::Work() {
  std::unique_lock lock(mutex_);
  for (;;) {
    ++idle_workers_;
    work_ready_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
    --idle_workers_;
    if (stopping_) return;
    Queued next = std::move(queue_.front());
    queue_.pop_front();
    if (!next.reserved) --unreserved_queued_;
    lock.unlock();
    next.job();
    next.job = nullptr;  // the job's captures go before the lock is taken again
    lock.lock();
  }
}

}  // namespace quorvel::eventbus
