#pragma once

// Counts the work that runs on threads the tray does not own (event-bus handlers), so that the
// tray can refuse new work and wait for the running work before its parts are destroyed. Held by
// shared pointer: the last handler thread may still be leaving when the tray is gone.

#include <condition_variable>
#include <mutex>

namespace quorvel::shell {

class InFlight {
 public:
  // False once closed: the work must not start.
  bool Enter() {
    std::lock_guard lock(mu_);
    if (closed_) return false;
    ++running_;
    return true;
  }
  void Leave() {
    std::lock_guard lock(mu_);
    --running_;
    idle_.notify_all();
  }
  // Refuses new work and waits until the running work has left.
  void CloseAndWait() {
    std::unique_lock lock(mu_);
    closed_ = true;
    idle_.wait(lock, [&] { return running_ == 0; });
  }

 private:
  std::mutex mu_;
  std::condition_variable idle_;
  int running_ = 0;
  bool closed_ = false;
};

}  // namespace quorvel::shell
