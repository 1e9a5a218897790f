#include "lib/notifications/client.h"

#include <deque>
#include <exception>
#include <mutex>
#include <optional>
#include <utility>

#include <sdbus-c++/sdbus-c++.h>

#include "lib/plainlog/plainlog.h"
#include "lib/systray/bus_probe.h"

namespace quorvel::notifications {
namespace {

constexpr const char* kService = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";
constexpr const char* kInterface = "org.freedesktop.Notifications";
// Notifications whose actions and closing are still followed; older ones are forgotten (a server
// may never report that it closed one).
constexpr std::size_t kFollowed = 64;

sdbus::Variant ToVariant(const HintValue& value) {
  return std::visit([](const auto& v) { return sdbus::Variant(v); }, value);
}

}  // namespace

struct Client::Bus {
  ClientOptions options;
  std::unique_ptr<sdbus::IConnection> connection;
  std::unique_ptr<sdbus::IProxy> proxy;

  std::mutex mu;
  bool failing = false;      // the last call failed (and that was logged)
  std::string serverOwner;   // the unique name that answered our last Notify
  std::map<std::uint32_t, Callbacks> followed;
  std::deque<std::uint32_t> followedOrder;

  void Log(std::string_view message) const {
    try {
      if (options.log) {
        options.log(message);
      } else {
        plainlog::Print(message);
      }
    } catch (...) {
      // A failing log sink must not end the caller.
    }
  }

  // Logs the first failure of a run of failures.
  void Failed(std::string_view what) {
    {
      std::lock_guard lock(mu);
      if (std::exchange(failing, true)) return;
    }
    Log("desktop notifications are not available: " + std::string(what));
  }

  void Succeeded() {
    std::lock_guard lock(mu);
    failing = false;
  }

  void Follow(std::uint32_t id, const std::string& sender, Callbacks callbacks) {
    std::lock_guard lock(mu);
    if (sender != serverOwner) {
      // Another server now: the ids of the last one mean nothing here.
      serverOwner = sender;
      followed.clear();
      followedOrder.clear();
    }
    if (!callbacks.action && !callbacks.closed) {
      followed.erase(id);
      return;
    }
    if (!followed.contains(id)) followedOrder.push_back(id);
    followed[id] = std::move(callbacks);
    while (followedOrder.size() > kFollowed) {
      followed.erase(followedOrder.front());
      followedOrder.pop_front();
    }
  }

  // The callbacks of one of our notifications, if the signal comes from its server.
  std::optional<Callbacks> Find(const std::string& sender, std::uint32_t id, bool forget) {
    std::lock_guard lock(mu);
    if (sender.empty() || sender != serverOwner) return std::nullopt;
    auto it = followed.find(id);
    if (it == followed.end()) return std::nullopt;
    Callbacks found = forget ? std::move(it->second) : it->second;
    if (forget) {
      followed.erase(it);
      std::erase(followedOrder, id);
    }
    return found;
  }

  // Runs a caller's callback; what it throws stays here.
  template <class F>
  void Deliver(F f) const {
    try {
      f();
    } catch (const std::exception& e) {
      Log(std::string("notification callback failed: ") + e.what());
    } catch (...) {
      Log("notification callback failed");
    }
  }

  void OnActionInvoked(sdbus::Signal& signal) {
    std::uint32_t id = 0;
    std::string key;
    signal >> id >> key;
    auto callbacks = Find(signal.getSender(), id, false);
    if (callbacks && callbacks->action) Deliver([&] { callbacks->action(key); });
  }

  void OnClosed(sdbus::Signal& signal) {
    std::uint32_t id = 0;
    std::uint32_t reason = 0;
    signal >> id >> reason;
    auto callbacks = Find(signal.getSender(), id, true);
    if (!callbacks || !callbacks->closed) return;
    const bool known = reason >= 1 && reason <= 4;
    Deliver([&] { callbacks->closed(known ? static_cast<CloseReason>(reason) : CloseReason::kUndefined); });
  }
};

Client::Client(ClientOptions options) : bus_(std::make_unique<Bus>()) {
  bus_->options = std::move(options);
  if (const std::string why = systray::ProbeBus(bus_->options.busAddress); !why.empty()) {
    bus_->Failed(why);
    return;
  }
  try {
    bus_->connection = bus_->options.busAddress.empty()
                           ? sdbus::createSessionBusConnection()
                           : sdbus::createSessionBusConnectionWithAddress(bus_->options.busAddress);
    bus_->proxy = sdbus::createProxy(*bus_->connection, kService, kPath);
    Bus* bus = bus_.get();
    // Nothing thrown may cross the bus library; a malformed signal is dropped.
    bus_->proxy->registerSignalHandler(kInterface, "ActionInvoked", [bus](sdbus::Signal& signal) {
      try {
        bus->OnActionInvoked(signal);
      } catch (const std::exception& e) {
        bus->Log(std::string("ignored a malformed notification action: ") + e.what());
      }
    });
    bus_->proxy->registerSignalHandler(kInterface, "NotificationClosed", [bus](sdbus::Signal& signal) {
      try {
        bus->OnClosed(signal);
      } catch (const std::exception& e) {
        bus->Log(std::string("ignored a malformed notification close: ") + e.what());
      }
    });
    bus_->proxy->finishRegistration();
    bus_->connection->enterEventLoopAsync();
  } catch (const std::exception& e) {
    bus_->proxy.reset();
    bus_->connection.reset();
    bus_->Failed(std::string("no bus connection: ") + e.what());
  }
}

Client::~Client() {
  if (!bus_->connection) return;
  // No callback runs after this: the bus thread has ended.
  bus_->connection->leaveEventLoop();
  bus_->proxy.reset();
  bus_->connection.reset();
}

bool Client::Connected() const { return bus_->connection != nullptr; }

void Client::Notify(const Notification& notification, Callbacks callbacks) {
  if (!bus_->connection) {
    if (callbacks.sent) bus_->Deliver([&] { callbacks.sent(Fail("no bus connection for desktop notifications")); });
    return;
  }
  Bus* bus = bus_.get();
  // Shared with the reply handler, so that a call that cannot even be sent still reports it.
  auto sent = std::make_shared<std::function<void(Result<std::uint32_t>)>>(std::move(callbacks.sent));
  try {
    std::vector<std::string> actions;
    for (const Action& action : notification.actions) {
      actions.push_back(action.key);
      actions.push_back(action.label);
    }
    std::map<std::string, sdbus::Variant> hints;
    for (const auto& [key, value] : notification.hints) hints.emplace(key, ToVariant(value));
    auto call = bus->proxy->createMethodCall(kInterface, "Notify");
    call << bus->options.appName << notification.replacesId
         << (notification.appIcon.empty() ? bus->options.appIcon : notification.appIcon) << notification.summary
         << notification.body << actions << hints << notification.expireTimeoutMs;
    bus->proxy->callMethod(
        call,
        [bus, sent, callbacks = std::move(callbacks)](sdbus::MethodReply& reply, const sdbus::Error* error) mutable {
          Result<std::uint32_t> outcome = Fail("notification not shown");
          try {
            if (error != nullptr) {
              const std::string why = error->getName() + ": " + error->getMessage();
              bus->Failed(why);
              outcome = Fail("notification not shown: " + why);
            } else {
              std::uint32_t id = 0;
              reply >> id;
              bus->Succeeded();
              bus->Follow(id, reply.getSender(), std::move(callbacks));
              outcome = id;
            }
          } catch (const std::exception& e) {
            bus->Failed(e.what());
            outcome = Fail(std::string("notification not shown: ") + e.what());
          }
          if (*sent) bus->Deliver([&] { (*sent)(std::move(outcome)); });
        },
        bus->options.callTimeout);
  } catch (const std::exception& e) {
    bus->Failed(e.what());
    if (*sent) bus->Deliver([&] { (*sent)(Fail(std::string("notification not sent: ") + e.what())); });
  }
}

void Client::Close(std::uint32_t id) {
  if (!bus_->connection || id == 0) return;
  Bus* bus = bus_.get();
  try {
    auto call = bus->proxy->createMethodCall(kInterface, "CloseNotification");
    call << id;
    bus->proxy->callMethod(
        call,
        [bus](sdbus::MethodReply&, const sdbus::Error* error) {
          if (error != nullptr) bus->Failed(error->getName() + ": " + error->getMessage());
        },
        bus->options.callTimeout);
  } catch (const std::exception& e) {
    bus->Failed(e.what());
  }
}

}  // namespace quorvel::notifications
