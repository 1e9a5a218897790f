#pragma once

// The notification client's bus thread: owns the connection and the server's proxy, runs posted
// work on that one thread, and keeps the connection. A bus that goes away (a session bus
// restarted) is dropped and looked for again with a short back-off, so the client comes back with
// the bus; nothing thrown by the bus library leaves this thread.

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace sdbus {
class IConnection;
class IProxy;
}  // namespace sdbus

namespace quorvel::notifications::detail {

struct BusLoopOptions {
  std::string busAddress;  // empty: the session bus
  std::string service;
  std::string path;
  // After a loss or a failed attempt: the first pause, doubled up to the longest.
  std::chrono::milliseconds firstRetry{250};
  std::chrono::milliseconds longestRetry{2000};
  // On the bus thread, with the new proxy, after each connect: register signal handlers here.
  std::function<void(sdbus::IProxy& proxy)> onConnect;
  // On the bus thread: connecting failed, or the connection was lost.
  std::function<void(std::string_view why)> onLost;
};

class BusLoop {
 public:
  // Makes the first attempt on the calling thread, then starts the bus thread.
  explicit BusLoop(BusLoopOptions options);
  // Ends the bus thread, then closes the connection; posted work not yet run is dropped.
  ~BusLoop();
  BusLoop(const BusLoop&) = delete;
  BusLoop& operator=(const BusLoop&) = delete;

  // Runs `task` on the bus thread with the proxy, or with nullptr while there is no connection.
  // Never waits. Safe from any thread, the bus thread included.
  void Post(std::function<void(sdbus::IProxy* proxy)> task);
  bool Connected() const;

 private:
  using Clock = std::chrono::steady_clock;

  void Run(std::stop_token stop);
  void Connect();
  void Drop(std::string_view why);
  void RunPosted();
  void Process();
  void WaitForWork();
  void Wake();

  BusLoopOptions options_;
  int wake_fd_ = -1;

  mutable std::mutex mu_;
  std::deque<std::function<void(sdbus::IProxy*)>> posted_;
  bool connected_ = false;

  // Bus thread only (and the constructor, before it starts).
  std::unique_ptr<sdbus::IConnection> connection_;
  std::unique_ptr<sdbus::IProxy> proxy_;
  std::chrono::milliseconds next_pause_;
  Clock::time_point next_connect_{};

  std::jthread thread_;
};

}  // namespace quorvel::notifications::detail
