#pragma once

// Hears on the system bus that the computer woke up or its network came back, so that whatever shows
// the state of the network can look again at once instead of at its next timer tick: logind's
// PrepareForSleep(false) (a sleep ended) and NetworkManager's StateChanged into a connected state.
// Signals count only from the current owner of the service's name. Without a system bus, or
// without one of the two services, nothing else changes and one line says so.
//
// Its own connection and thread: nothing waits on the bus but that thread, and the destructor ends
// both (bounded by a bus call's time-out when the bus hangs).

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>

namespace quorvel::wake {

enum class Cause {
  kResumed,           // a sleep ended
  kNetworkConnected,  // the network came back
};

// "resumed", "network connected".
std::string_view Describe(Cause cause);

// DBUS_SYSTEM_BUS_ADDRESS, else the system's well-known socket.
std::string SystemBusAddress();

struct Options {
  // Empty: SystemBusAddress().
  std::string busAddress;
  // On the watcher's thread; must return quickly.
  std::function<void(Cause cause)> onWake;
  // Once, on the watcher's thread, when signals cannot come: no bus, a lost bus, a missing service.
  std::function<void(std::string_view reason)> unavailable;
  // Each call to the bus (name owners) is bounded by this.
  std::chrono::milliseconds callTimeout{2000};
};

class Watcher {
 public:
  // Returns at once; connecting and subscribing happen on the watcher's thread.
  explicit Watcher(Options options);
  ~Watcher();
  Watcher(const Watcher&) = delete;
  Watcher& operator=(const Watcher&) = delete;

  // True once the watcher hears signals (for tests: signals sent before are not heard).
  bool Listening() const { return listening_; }
  // The watcher's unique name on the bus once it listens, else empty (for tests).
  std::string BusName() const;

 private:
  struct Bus;
  void Run(std::stop_token stop);
  // Hears signals until `stop` or the bus goes.
  void Serve(std::stop_token stop);

  Options options_;
  int wake_fd_ = -1;
  std::unique_ptr<Bus> bus_;  // the thread's alone while it runs
  std::atomic<bool> listening_{false};
  mutable std::mutex name_mu_;
  std::string bus_name_;
  // Last: ended before the members it uses.
  std::jthread thread_;
};

}  // namespace quorvel::wake
