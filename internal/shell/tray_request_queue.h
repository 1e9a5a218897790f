#pragma once

// The tray's side of gui::TrayRequests. A caller never waits for the work: it runs on a few
// threads of the queue's own, started as requests arrive and ended when none is left, so an idle
// tray keeps none. A burst costs bounded threads and memory: refreshes merge (one runs, at most one
// waits, since a refresh reads the latest state anyway), and added organizations wait in a bounded
// queue; those that find it full are dropped and logged. Closing drops what has not started and
// waits for what runs: no handler runs after it.

#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "internal/gui/tray_requests.h"

namespace quorvel::shell {

class TrayRequestQueue final : public gui::TrayRequests {
 public:
  struct Limits {
    std::size_t workers = 4;  // requests handled at once
    std::size_t queued = 64;  // added organizations waiting for a thread
  };
  // What the tray does for each request, on the queue's threads.
  struct Handlers {
    std::function<void()> refresh_resources;
    std::function<void(const std::string& payload)> add_organization;
  };

  TrayRequestQueue();
  explicit TrayRequestQueue(Limits limits);
  TrayRequestQueue(const TrayRequestQueue&) = delete;
  TrayRequestQueue& operator=(const TrayRequestQueue&) = delete;
  ~TrayRequestQueue() override;

  void RefreshResources() override;
  void AddOrganization(std::string payload) override;

  // Requests are handled from here on; before, nobody is there to handle them and they are
  // dropped. Only the first call counts, and none after Close.
  void Serve(Handlers handlers);
  // Drops the requests not started, waits for the running ones and drops every later request.
  // Not to be called from a handler.
  void Close();

 private:
  struct Job {
    bool refresh;
    std::string payload;  // of an added organization
  };

  void work();
  void run(const Job& job) const;
  std::optional<Job> takeLocked();
  // Starts a thread unless enough run; false when none could start and none runs to take the job.
  bool startWorkerLocked(std::string_view what);
  void joinEndedLocked();
  void noteAcceptedLocked();
  void noteDroppedLocked(std::string_view what);

  const Limits limits_;
  std::mutex mutex_;
  Handlers handlers_;  // set once, before the first thread starts
  bool serving_ = false;
  bool closed_ = false;
  bool refresh_running_ = false;
  bool refresh_waiting_ = false;
  std::deque<std::string> additions_;
  std::size_t dropped_ = 0;  // since the last drop report
  std::size_t running_workers_ = 0;
  std::map<std::thread::id, std::thread> workers_;
  std::vector<std::thread::id> ended_;  // returned, not joined yet
};

}  // namespace quorvel::shell
