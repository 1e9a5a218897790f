/*
 * Runs a background thread that connects to the system bus, subscribes to logind's PrepareForSleep
 * and NetworkManager's StateChanged, and reports a resume or a return to a connected network
 * through the caller's callbacks. The constructor starts the thread; Run sets up the connection
 * and proxies, then Serve polls the bus and an eventfd until a stop is requested. The destructor
 * requests the stop and writes to the eventfd so that poll returns at once. A signal counts only
 * when its sender currently owns the service's name.
 */
#include "lib/wake/wake.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <exception>
#include <stdexcept>

#include <sdbus-c++/sdbus-c++.h>

#include "lib/systray/bus_probe.h"

namespace quorvel::wake {
namespace {

// Used when DBUS_SYSTEM_BUS_ADDRESS is unset or empty.
constexpr const char* kDefaultSystemBus = "unix:path=/run/dbus/system_bus_socket";

constexpr const char* kBusService = "org.freedesktop.DBus";
constexpr const char* kBusPath = "/org/freedesktop/DBus";
constexpr const char* kLogindService = "org.freedesktop.login1";
constexpr const char* kLogindPath = "/org/freedesktop/login1";
constexpr const char* kLogindManager = "org.freedesktop.login1.Manager";
constexpr const char* kNetworkManagerService = "org.freedesktop.NetworkManager";
constexpr const char* kNetworkManagerPath = "/org/freedesktop/NetworkManager";
constexpr const char* kNetworkManagerInterface = "org.freedesktop.NetworkManager";
// NM_STATE_CONNECTED_LOCAL; SITE (60) and GLOBAL (70) are connected too.
constexpr std::uint32_t kConnectedLocal = 50;

}  // namespace

std::string_view Describe(Cause cause) {
  switch (cause) {
    case Cause::kResumed: return "resumed";
    case Cause::kNetworkConnected: return "network connected";
  }
  return "";
}

std::string SystemBusAddress() {
  const char* address = std::getenv("DBUS_SYSTEM_BUS_ADDRESS");
  return address != nullptr && *address != '\0' ? std::string(address) : std::string(kDefaultSystemBus);
}

// The thread's bus: proxies are declared after the connection, so they go before it.
struct Watcher::Bus {
  std::unique_ptr<sdbus::IConnection> connection;
  std::unique_ptr<sdbus::IProxy> daemon;
  std::unique_ptr<sdbus::IProxy> logind;
  std::unique_ptr<sdbus::IProxy> networkManager;
  // Unknown before NetworkManager's first state: a first connected state counts as a return.
  bool networkConnected = false;
};

// The thread starts in the body, after options_ and wake_fd_ are set, since Run and Serve read
// both.
Watcher::Watcher(Options options) : options_(std::move(options)), wake_fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  thread_ = std::jthread([this](std::stop_token stop) { Run(stop); });
}

Watcher::~Watcher() {
  thread_.request_stop();
  // Writing to the eventfd wakes a poll blocked in Serve, so the stop is seen without waiting for
  // bus traffic or a timeout.
  if (wake_fd_ >= 0) {
    const std::uint64_t one = 1;
    [[maybe_unused]] auto written = ::write(wake_fd_, &one, sizeof one);
  }
  if (thread_.joinable()) thread_.join();
  // Closed only after the join, since the thread polls and reads it until it returns.
  if (wake_fd_ >= 0) ::close(wake_fd_);
}

std::string Watcher::BusName() const {
  // bus_name_ is written by the watcher thread in Run, so reads take the same mutex.
  std::lock_guard lock(name_mu_);
  return bus_name_;
}

namespace {

// Whether `service` has an owner now.
bool HasOwner(sdbus::IProxy& daemon, const char* service, std::chrono::milliseconds timeout) {
  bool has = false;
  daemon.callMethod("NameHasOwner")
      .onInterface(kBusService)
      .withTimeout(timeout)
      .withArguments(std::string(service))
      .storeResultsTo(has);
  // A failed call throws; Run's surrounding catch reports that as no system bus.
  return has;
}

// Anyone on the bus may send a signal straight to us with any path and interface; only the name's
// owner speaks for the service. A name without an owner has nobody.
bool FromOwner(sdbus::IProxy& daemon, sdbus::Signal& signal, const char* service, std::chrono::milliseconds timeout) {
  std::string owner;
  try {
    daemon.callMethod("GetNameOwner")
        .onInterface(kBusService)
        .withTimeout(timeout)
        .withArguments(std::string(service))
        .storeResultsTo(owner);
  } catch (const sdbus::Error&) {
    // A failed lookup, as for a name without an owner, rejects the signal.
    return false;
  }
  // The owner is a unique connection name, so a signal sent by any other connection is dropped
  // even when its path and interface match.
  return !owner.empty() && signal.getSender() == owner;
}

std::string MissingServices(bool logind, bool networkManager) {
  if (!logind && !networkManager) return "neither logind nor NetworkManager runs on the system bus";
  if (!logind) return "logind does not run on the system bus";
  if (!networkManager) return "NetworkManager does not run on the system bus";
  return "";
}

}  // namespace

void Watcher::Run(std::stop_token stop) {
  const auto unavailable = [this](std::string_view reason) {
    if (options_.unavailable) options_.unavailable(reason);
  };
  const auto wake = [this](Cause cause) {
    if (options_.onWake) options_.onWake(cause);
  };
  // An empty busAddress in the options means the address from the environment or the default.
  const std::string address = options_.busAddress.empty() ? SystemBusAddress() : options_.busAddress;
  // sdbus-c++ leaks a bus object when connecting fails: sd-bus tries first.
  if (std::string why = systray::ProbeBus(address); !why.empty()) {
    unavailable("no system bus: " + why);
    return;
  }
  // The handlers below hold a reference into bus_, which stays valid until the reset after Serve
  // returns.
  bus_ = std::make_unique<Bus>();
  Bus& bus = *bus_;
  const std::chrono::milliseconds timeout = options_.callTimeout;
  try {
    bus.connection = sdbus::createSessionBusConnectionWithAddress(address);
    bus.daemon = sdbus::createProxy(*bus.connection, kBusService, kBusPath);
    bus.daemon->finishRegistration();

    // The handlers run on this thread, inside processPendingRequest; nothing they throw may leave them.
    bus.logind = sdbus::createProxy(*bus.connection, kLogindService, kLogindPath);
    bus.logind->registerSignalHandler(kLogindManager, "PrepareForSleep", [&bus, wake, timeout](sdbus::Signal& signal) {
      try {
        bool sleeping = true;
        signal >> sleeping;
        // Only false, sent when a sleep ends, counts as a resume; true, sent before sleeping, is
        // ignored.
        if (!sleeping && FromOwner(*bus.daemon, signal, kLogindService, timeout)) wake(Cause::kResumed);
      } catch (const std::exception&) {
      }
    });
    bus.logind->finishRegistration();

    bus.networkManager = sdbus::createProxy(*bus.connection, kNetworkManagerService, kNetworkManagerPath);
    bus.networkManager->registerSignalHandler(kNetworkManagerInterface, "StateChanged",
                                              [&bus, wake, timeout](sdbus::Signal& signal) {
                                                try {
                                                  std::uint32_t state = 0;
                                                  signal >> state;
                                                  // The owner is checked before the flag changes, so a
                                                  // signal from another connection cannot alter the
                                                  // remembered state.
                                                  if (!FromOwner(*bus.daemon, signal, kNetworkManagerService, timeout))
                                                    return;
                                                  const bool connected = state >= kConnectedLocal;
                                                  // Only a change into a connected state wakes: 20
                                                  // then 70 wakes once, a following 60 does not, and
                                                  // 70 after a drop to 40 wakes again.
                                                  const bool cameBack = connected && !bus.networkConnected;
                                                  bus.networkConnected = connected;
                                                  if (cameBack) wake(Cause::kNetworkConnected);
                                                } catch (const std::exception&) {
                                                }
                                              });
    bus.networkManager->finishRegistration();

    // Subscribed either way: a service that starts later is heard then.
    const std::string missing = MissingServices(HasOwner(*bus.daemon, kLogindService, timeout),
                                                HasOwner(*bus.daemon, kNetworkManagerService, timeout));
    if (!missing.empty()) unavailable(missing);
    {
      std::lock_guard lock(name_mu_);
      // Written under the mutex, since BusName may read it from another thread.
      bus_name_ = bus.connection->getUniqueName();
    }
  } catch (const std::exception& e) {
    unavailable(std::string("no system bus: ") + e.what());
    bus_.reset();
    return;
  }
  listening_ = true;
  Serve(stop);
  listening_ = false;
  bus_.reset();
}

void Watcher::Serve(std::stop_token stop) {
  sdbus::IConnection& connection = *bus_->connection;
  try {
    while (!stop.stop_requested()) {
      // Every message already queued is handled before waiting, so poll is never entered with work
      // pending.
      while (connection.processPendingRequest()) {
      }
      const sdbus::IConnection::PollData data = connection.getEventLoopPollData();
      pollfd fds[2] = {{wake_fd_, POLLIN, 0}, {data.fd, data.events, 0}};
      // An error or a timeout loops back to check for a stop and to process messages.
      if (::poll(fds, 2, data.getPollTimeout()) <= 0) continue;
      if (fds[0].revents & POLLIN) {
        // Reading resets the eventfd counter, so the next poll blocks again.
        std::uint64_t drained = 0;
        [[maybe_unused]] auto got = ::read(wake_fd_, &drained, sizeof drained);
      }
      if (fds[1].revents & (POLLERR | POLLHUP | POLLNVAL)) {
        // Read what is left; a closed connection then reports its failure.
        while (connection.processPendingRequest()) {
        }
        // Thrown so that the catch below reports the loss through unavailable, like any sdbus
        // failure.
        throw std::runtime_error("connection closed");
      }
    }
  } catch (const std::exception& e) {
    // Serve then returns, and Run clears listening_ and the bus; nothing here reconnects.
    if (options_.unavailable) options_.unavailable(std::string("lost the system bus: ") + e.what());
  }
}

}  // namespace quorvel::wake
