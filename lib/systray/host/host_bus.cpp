/*
 * Runs a bus connection's event loop on its own thread. When the loop ends without a stop, it
 * tells followers the bus is lost, reopens the connection with back-off and hands the new
 * connection to them. use_mu_ is held shared by every user of the connection and exclusively only
 * while the connection is swapped or followers drop their objects. followers_mu_ keeps the
 * follower list fixed while followers are told. state_mu_ guards the flags, counters and error log
 * that state_changed_ reports. The destructor sets stopping_, leaves the loop and joins the
 * thread.
 */
#include "lib/systray/host/host_bus.h"

#include <algorithm>
#include <exception>

#include "lib/systray/backoff.h"
#include "lib/systray/bus_probe.h"

namespace quorvel::systray::host {
namespace {

// Hosts should be back soon after the bus: tries start quick and stay frequent.
constexpr std::chrono::milliseconds kFirstRetry{100};
constexpr std::chrono::milliseconds kMaxRetry{1000};
// errors_ holds at most this many lines; once it is full, the oldest line is dropped before each
// new one is appended.
constexpr std::size_t kKeptErrors = 100;

// An empty address picks the default session bus; any other string is used as the bus address.
std::unique_ptr<sdbus::IConnection> Open(const std::string& address) {
  return address.empty() ? sdbus::createSessionBusConnection() : sdbus::createSessionBusConnectionWithAddress(address);
}

}  // namespace

HostBus::HostBus(std::string address, LogSink log) : address_(std::move(address)), log_(std::move(log)) {}

Result<std::unique_ptr<HostBus>> HostBus::Connect(const std::string& address, LogSink log) {
  // A non-empty answer from ProbeBus is the reason for failing, returned before any connection or
  // thread exists.
  if (const std::string why = ProbeBus(address); !why.empty()) return Fail("failed to connect to the bus: " + why);
  auto bus = std::unique_ptr<HostBus>(new HostBus(address, std::move(log)));
  try {
    bus->connection_ = Open(address);
  } catch (const std::exception& e) {
    return Fail(std::string("failed to connect to the bus: ") + e.what());
  }
  // The thread gets a raw pointer; the destructor joins the thread before the object goes, so the
  // pointer outlives every use.
  bus->thread_ = std::thread([raw = bus.get()] { raw->Serve(); });
  return bus;
}

HostBus::~HostBus() {
  {
    std::lock_guard lock(state_mu_);
    // Set before the loop is left, so that Serve returns instead of treating the loop's end as a
    // lost bus, and so that a back-off wait in Reconnect wakes and gives up.
    stopping_ = true;
    state_changed_.notify_all();
  }
  {
    // A shared hold keeps the connection from being swapped while leaveEventLoop runs on it; if
    // Reconnect is mid-swap, this waits for the new one.
    std::shared_lock use(use_mu_);
    connection_->leaveEventLoop();
  }
  thread_.join();
}

void HostBus::Serve() {
  while (true) {
    // Checked after every reconnect too: a stop asked for meanwhile went to the lost connection.
    {
      std::lock_guard lock(state_mu_);
      if (stopping_) return;
    }
    // Used when enterEventLoop returns without throwing.
    std::string why = "the event loop ended";
    try {
      connection_->enterEventLoop();
    } catch (const std::exception& e) {
      why = e.what();
    }
    {
      std::lock_guard lock(state_mu_);
      if (stopping_) return;
    }
    OnLost(why);
    // Reconnect returns false only when a stop came while it waited.
    if (!Reconnect()) return;
  }
}

void HostBus::OnLost(const std::string& why) {
  ReportError("host lost the bus: " + why);
  std::lock_guard followers(followers_mu_);
  // Taking use_mu_ exclusively waits out every lease, so followers drop their objects while
  // nothing is in use. The lock order here (followers, use, state) matches Reconnect.
  std::unique_lock use(use_mu_);
  {
    std::lock_guard lock(state_mu_);
    connected_ = false;
    state_changed_.notify_all();
  }
  for (Follower* follower : followers_) follower->BusLost();
}

bool HostBus::Reconnect() {
  Backoff backoff(kFirstRetry, kMaxRetry);
  while (true) {
    {
      std::unique_lock lock(state_mu_);
      if (state_changed_.wait_for(lock, backoff.Next(), [&] { return stopping_; })) return false;
    }
    // The bus still answers the probe with a reason: wait the next back-off step and try again
    // without opening.
    if (!ProbeBus(address_).empty()) continue;
    std::unique_ptr<sdbus::IConnection> fresh;
    try {
      fresh = Open(address_);
    } catch (const std::exception& e) {
      ReportError(std::string("host failed to connect again: ") + e.what());
      continue;
    }
    std::lock_guard followers(followers_mu_);
    {
      std::unique_lock use(use_mu_);
      // Leases taken from now on see the new connection.
      std::swap(connection_, fresh);
    }
    fresh.reset();  // the lost connection, once nothing is left on it
    for (Follower* follower : followers_) follower->BusBack(*connection_);
    std::lock_guard lock(state_mu_);
    connected_ = true;
    // Counted only on success, so WaitReconnects(2) waits for the second time the bus came back.
    ++reconnects_;
    state_changed_.notify_all();
    return true;
  }
}

// The lease carries the shared lock for its whole life, so a swap in Reconnect waits until every
// lease is gone.
HostBus::Lease HostBus::Use() { return Lease(std::shared_lock(use_mu_), connection_.get()); }

sdbus::IConnection& HostBus::Connection() {
  std::shared_lock use(use_mu_);
  return *connection_;
}

bool HostBus::Connected() const {
  std::lock_guard lock(state_mu_);
  return connected_;
}

int HostBus::Reconnects() const {
  std::lock_guard lock(state_mu_);
  return reconnects_;
}

bool HostBus::WaitReconnects(int count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(state_mu_);
  // connected_ is checked too, so a wait that ends after a later loss does not report success.
  return state_changed_.wait_for(lock, timeout, [&] { return reconnects_ >= count && connected_; });
}

void HostBus::Follow(Follower& follower) {
  std::lock_guard lock(followers_mu_);
  followers_.push_back(&follower);
}

void HostBus::Unfollow(Follower& follower) {
  std::lock_guard lock(followers_mu_);
  std::erase(followers_, &follower);
}

void HostBus::ReportError(const std::string& line) {
  {
    std::lock_guard lock(state_mu_);
    if (errors_.size() == kKeptErrors) errors_.erase(errors_.begin());
    errors_.push_back(line);
  }
  // The sink runs outside state_mu_, so it may call Errors().
  if (log_) log_(line);
}

std::vector<std::string> HostBus::Errors() const {
  std::lock_guard lock(state_mu_);
  return errors_;
}

}  // namespace quorvel::systray::host
