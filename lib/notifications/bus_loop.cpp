/*
 * Runs the bus on one thread of its own, which owns the connection and proxy. Any thread may queue
 * tasks with Post, which wakes the thread through an eventfd. Each turn of the loop connects again
 * if a retry is due, runs the queued tasks and handles pending bus messages. It then polls the
 * eventfd and the connection's descriptor, or only waits until the next retry time. A failed
 * connect or a lost connection resets the proxy and connection and sets the time of the next try.
 * Only `posted_` and `connected_` are shared between threads, under `mu_`.
 */
#include "lib/notifications/bus_loop.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <exception>

#include <sdbus-c++/sdbus-c++.h>

#include "lib/systray/bus_probe.h"

namespace quorvel::notifications::detail {

BusLoop::BusLoop(BusLoopOptions options)
    : options_(std::move(options)), wake_fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)), next_pause_(options_.firstRetry) {
  // This runs before the thread exists, so the connection state has only one user at a time.
  Connect();
  thread_ = std::jthread([this](std::stop_token stop) { Run(stop); });
}

BusLoop::~BusLoop() {
  thread_.request_stop();
  // Without this write, a poll with no timeout could block the join forever.
  Wake();
  if (thread_.joinable()) thread_.join();
  // The proxy was made from the connection, so it goes first.
  proxy_.reset();
  connection_.reset();
  if (wake_fd_ >= 0) ::close(wake_fd_);
}

void BusLoop::Post(std::function<void(sdbus::IProxy*)> task) {
  {
    std::lock_guard lock(mu_);
    posted_.push_back(std::move(task));
  }
  Wake();
}

bool BusLoop::Connected() const {
  std::lock_guard lock(mu_);
  return connected_;
}

void BusLoop::Wake() {
  if (wake_fd_ < 0) return;
  const std::uint64_t one = 1;
  // Each write adds to the eventfd counter, so several posts before a poll still need only one
  // read.
  [[maybe_unused]] auto written = ::write(wake_fd_, &one, sizeof one);
}

void BusLoop::Run(std::stop_token stop) {
  while (!stop.stop_requested()) {
    if (!connection_ && Clock::now() >= next_connect_) Connect();
    RunPosted();
    Process();
    // A stop requested while tasks or messages ran skips the wait.
    if (stop.stop_requested()) break;
    WaitForWork();
  }
}

// sdbus-c++ leaks a bus object whenever connecting fails, and this is tried for as long as the
// client lives: the probe first.
void BusLoop::Connect() {
  std::string why = systray::ProbeBus(options_.busAddress);
  if (why.empty()) {
    try {
      connection_ = options_.busAddress.empty() ? sdbus::createSessionBusConnection()
                                                : sdbus::createSessionBusConnectionWithAddress(options_.busAddress);
      proxy_ = sdbus::createProxy(*connection_, options_.service, options_.path);
      if (options_.onConnect) options_.onConnect(*proxy_);
      proxy_->finishRegistration();
      // A success restarts the back-off for the next failure.
      next_pause_ = options_.firstRetry;
      std::lock_guard lock(mu_);
      connected_ = true;
      return;
    } catch (const std::exception& e) {
      why = std::string("no bus connection: ") + e.what();
    }
  }
  proxy_.reset();
  connection_.reset();
  next_connect_ = Clock::now() + next_pause_;
  // With the defaults the pauses go 250, 500, 1000 and 2000 ms, and then stay at 2000.
  next_pause_ = std::min(next_pause_ * 2, options_.longestRetry);
  if (options_.onLost) options_.onLost(why);
}

void BusLoop::Drop(std::string_view why) {
  {
    std::lock_guard lock(mu_);
    connected_ = false;
  }
  proxy_.reset();
  connection_.reset();
  // A loss after a working connection retries soon, not at the back-off left from earlier
  // failures.
  next_pause_ = options_.firstRetry;
  next_connect_ = Clock::now() + next_pause_;
  if (options_.onLost) options_.onLost(std::string("lost the bus connection: ") + std::string(why));
}

void BusLoop::RunPosted() {
  for (;;) {
    std::function<void(sdbus::IProxy*)> task;
    {
      std::lock_guard lock(mu_);
      if (posted_.empty()) return;
      // The task runs outside the lock, so it can Post again without blocking on `mu_`.
      task = std::move(posted_.front());
      posted_.pop_front();
    }
    // Tasks catch what they throw; this is the backstop that keeps the thread alive.
    try {
      // The proxy is null while there is no connection.
      task(proxy_.get());
    } catch (const std::exception&) {
    }
  }
}

void BusLoop::Process() {
  if (!connection_) return;
  try {
    // Handles every message already queued before the thread waits again.
    while (connection_->processPendingRequest()) {
    }
  } catch (const std::exception& e) {
    Drop(e.what());
  }
}

void BusLoop::WaitForWork() {
  // The second slot is used only when `count` becomes 2.
  pollfd fds[2] = {{wake_fd_, POLLIN, 0}, {-1, 0, 0}};
  nfds_t count = 1;
  int timeout = -1;
  if (connection_) {
    try {
      const sdbus::IConnection::PollData data = connection_->getEventLoopPollData();
      fds[1] = {data.fd, data.events, 0};
      count = 2;
      timeout = data.getPollTimeout();
    } catch (const std::exception& e) {
      Drop(e.what());
    }
  }
  if (!connection_) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(next_connect_ - Clock::now()).count();
    // Rounding up keeps the wait from ending just before the retry is due, and an overdue retry
    // gives 0, so poll returns at once.
    timeout = static_cast<int>(std::clamp<long long>(left, 0, 60'000));
  }
  // On a timeout or an interrupted poll the loop simply goes round again.
  if (::poll(fds, count, timeout) <= 0) return;
  if (fds[0].revents & POLLIN) {
    std::uint64_t drained = 0;
    // One read resets the counter, however many posts set it.
    [[maybe_unused]] auto got = ::read(wake_fd_, &drained, sizeof drained);
  }
  if (count == 2 && (fds[1].revents & (POLLERR | POLLHUP | POLLNVAL))) {
    // Read what is left; a closed connection then reports its failure.
    Process();
    if (connection_) Drop("connection closed");
  }
}

}  // namespace quorvel::notifications::detail
