#pragma once

// The threads that run event handlers: a few workers, started as work arrives, and a bounded
// queue in front of them. Work that finds the queue full is dropped and logged, so a burst of
// events costs a bounded number of threads and bounded memory. Stopping drops what has not
// started and waits for the calls that are running.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace quorvel::eventbus {

class HandlerPool {
 public:
  using Job = std::function<void()>;

  HandlerPool(std::size_t max_workers, std::size_t max_queued);
  HandlerPool(const HandlerPool&) = delete;
  HandlerPool& operator=(const HandlerPool&) = delete;
  ~HandlerPool();

  // Queues `job` and returns at once. `what` names it in the log when it is dropped. Reserved
  // jobs skip the queue's bound (their callers bound them); false when the job was dropped.
  bool Submit(Job job, const std::string& what, bool reserved = false);

  // Drops the queued jobs and waits for the running ones; later submissions are dropped. Not to
  // be called from a job.
  void Stop();

 private:
  struct Queued {
    Job job;
    bool reserved;
  };

  void Work();
  void NoteDropLocked(const std::string& what);

  const std::size_t max_workers_;
  const std::size_t max_queued_;
  std::mutex mutex_;
  std::condition_variable work_ready_;
  std::deque<Queued> queue_;
  std::size_t unreserved_queued_ = 0;
  std::size_t idle_workers_ = 0;
  std::size_t dropped_ = 0;  // since the last drop report
  bool stopping_ = false;
  std::vector<std::thread> workers_;
};

}  // namespace quorvel::eventbus
