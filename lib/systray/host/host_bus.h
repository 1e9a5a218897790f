#pragma once

// A bus connection for tray hosts (tools, tests, measurements) that outlives the bus: its thread
// runs the connection's event loop; when the bus goes away it tells its followers, connects again
// with back-off and tells them once the bus is back.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <sdbus-c++/sdbus-c++.h>

#include "lib/errors/error.h"

namespace quorvel::systray::host {

class HostBus {
 public:
  using LogSink = std::function<void(std::string_view line)>;

  // Something made on the connection (objects, proxies, matches) that must follow it.
  class Follower {
   public:
    virtual ~Follower() = default;
    // The connection is gone: drop everything made on it. Called on the bus thread while nobody
    // uses the connection.
    virtual void BusLost() = 0;
    // A new connection is up; called on the bus thread before it serves anything.
    virtual void BusBack(sdbus::IConnection& connection) = 0;
  };

  // The connection, kept from being replaced while the lease lives. Hold one around every use of
  // objects or proxies made on it.
  class Lease {
   public:
    sdbus::IConnection& operator*() const { return *connection_; }
    sdbus::IConnection* operator->() const { return connection_; }

   private:
    friend class HostBus;
    Lease(std::shared_lock<std::shared_mutex> lock, sdbus::IConnection* connection)
        : lock_(std::move(lock)), connection_(connection) {}
    std::shared_lock<std::shared_mutex> lock_;
    sdbus::IConnection* connection_;
  };

  // Empty address: the session bus. `log` gets every error the host side meets (empty: none).
  static Result<std::unique_ptr<HostBus>> Connect(const std::string& address, LogSink log = {});
  ~HostBus();
  HostBus(const HostBus&) = delete;
  HostBus& operator=(const HostBus&) = delete;

  Lease Use();
  // The current connection, for a quick call on a bus that stays; while the bus is away it is the
  // lost one and calls on it fail. Anything kept on it across a bus restart needs a Lease.
  sdbus::IConnection& Connection();

  bool Connected() const;
  // How many times the connection came back after losing the bus.
  int Reconnects() const;
  // Waits until the connection has come back `count` times in all; false after `timeout`.
  bool WaitReconnects(int count, std::chrono::milliseconds timeout) const;

  void Follow(Follower& follower);
  void Unfollow(Follower& follower);

  // Errors met by the host side (a refetch that failed, a signal that could not be read), logged
  // and kept (the latest ones) for tests to see.
  void ReportError(const std::string& line);
  std::vector<std::string> Errors() const;

 private:
  HostBus(std::string address, LogSink log);
  void Serve();
  void OnLost(const std::string& why);
  bool Reconnect();

  const std::string address_;
  const LogSink log_;

  mutable std::shared_mutex use_mu_;  // shared: a use of the connection; exclusive: replacing it
  std::unique_ptr<sdbus::IConnection> connection_;

  std::mutex followers_mu_;  // held while followers are told, so that none goes meanwhile
  std::vector<Follower*> followers_;

  mutable std::mutex state_mu_;
  mutable std::condition_variable state_changed_;
  bool stopping_ = false;
  bool connected_ = true;
  int reconnects_ = 0;
  std::vector<std::string> errors_;

  std::thread thread_;
};

}  // namespace quorvel::systray::host
