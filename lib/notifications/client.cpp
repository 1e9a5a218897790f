#include "lib/notifications/client.h"

#include <algorithm>
#include <deque>
#include <exception>
#include <mutex>
#include <optional>
#include <utility>

#include <sdbus-c++/sdbus-c++.h>

#include "lib/notifications/bus_loop.h"
#include "lib/plainlog/plainlog.h"

namespace quorvel::notifications {
namespace {

constexpr const char* kService = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";
constexpr const char* kInterface = "org.freedesktop.Notifications";
// Notifications whose actions and closing are still followed; older ones are forgotten (a server
// may never report that it closed one).
constexpr std::size_t kFollowed = 64;
// Ids the current server gave us that a later notification may replace.
constexpr std::size_t kIssued = 256;

sdbus::Variant ToVariant(const HintValue& value) {
  return std::visit([](const auto& v) { return sdbus::Variant(v); }, value);
}

}  // namespace

struct Client::Bus {
  ClientOptions options;

  std::mutex mu;
  bool failing = false;     // the last call failed (and that was logged)
  std::string serverOwner;  // the unique name that answered our last Notify
  std::map<std::uint32_t, Callbacks> followed;
  std::deque<std::uint32_t> followedOrder;
  std::deque<std::uint32_t> issued;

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

  // Under mu: the ids of the server we knew mean nothing to another one.
  void ForgetServer() {
    serverOwner.clear();
    followed.clear();
    followedOrder.clear();
    issued.clear();
  }

  // The connection is gone: the ids of its server mean nothing any more.
  void Lost(std::string_view why) {
    {
      std::lock_guard lock(mu);
      ForgetServer();
    }
    Failed(why);
  }

  // On the bus thread. `id` if the server that gave it still serves, else 0: an id is only valid on
  // the server that gave it (a restarted server would replace someone else's notification, or none).
  std::uint32_t Replaceable(sdbus::IProxy& proxy, std::uint32_t id) {
    if (id == 0) return 0;
    std::string gaveIt;
    {
      std::lock_guard lock(mu);
      if (std::find(issued.begin(), issued.end(), id) == issued.end()) return 0;
      gaveIt = serverOwner;
    }
    std::string owner;
    try {
      auto daemon = sdbus::createProxy(proxy.getConnection(), "org.freedesktop.DBus", "/org/freedesktop/DBus");
      daemon->callMethod("GetNameOwner")
          .onInterface("org.freedesktop.DBus")
          .withTimeout(options.callTimeout)
          .withArguments(std::string(kService))
          .storeResultsTo(owner);
    } catch (const std::exception&) {
      // No owner now: the next server starts afresh.
    }
    if (owner == gaveIt) return id;
    std::lock_guard lock(mu);
    if (serverOwner == gaveIt) ForgetServer();
    return 0;
  }

  // On the bus thread, after each connect. Nothing thrown may cross the bus library; a malformed
  // signal is dropped.
  void Subscribe(sdbus::IProxy& proxy) {
    proxy.registerSignalHandler(kInterface, "ActionInvoked", [this](sdbus::Signal& signal) {
      try {
        OnActionInvoked(signal);
      } catch (const std::exception& e) {
        Log(std::string("ignored a malformed notification action: ") + e.what());
      }
    });
    proxy.registerSignalHandler(kInterface, "NotificationClosed", [this](sdbus::Signal& signal) {
      try {
        OnClosed(signal);
      } catch (const std::exception& e) {
        Log(std::string("ignored a malformed notification close: ") + e.what());
      }
    });
  }

  void Follow(std::uint32_t id, const std::string& sender, Callbacks callbacks) {
    std::lock_guard lock(mu);
    if (sender != serverOwner) {
      // Another server now: the ids of the last one mean nothing here.
      ForgetServer();
      serverOwner = sender;
    }
    if (std::find(issued.begin(), issued.end(), id) == issued.end()) {
      issued.push_back(id);
      if (issued.size() > kIssued) issued.pop_front();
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

  // On the bus thread. Without a connection the caller hears so at once.
  void Send(sdbus::IProxy* proxy, const Notification& notification, Callbacks callbacks) {
    // Shared with the reply handler, so that a call that cannot even be sent still reports it.
    auto sent = std::make_shared<std::function<void(Result<std::uint32_t>)>>(std::move(callbacks.sent));
    if (proxy == nullptr) {
      if (*sent) Deliver([&] { (*sent)(Fail("no bus connection for desktop notifications")); });
      return;
    }
    try {
      std::vector<std::string> actions;
      for (const Action& action : notification.actions) {
        actions.push_back(action.key);
        actions.push_back(action.label);
      }
      std::map<std::string, sdbus::Variant> hints;
      for (const auto& [key, value] : notification.hints) hints.emplace(key, ToVariant(value));
      const std::uint32_t replaces = Replaceable(*proxy, notification.replacesId);
      auto call = proxy->createMethodCall(kInterface, "Notify");
      call << options.appName << replaces << (notification.appIcon.empty() ? options.appIcon : notification.appIcon)
           << notification.summary << notification.body << actions << hints << notification.expireTimeoutMs;
      proxy->callMethod(
          call,
          [this, sent, callbacks = std::move(callbacks)](sdbus::MethodReply& reply, const sdbus::Error* error) mutable {
            OnNotifyReply(reply, error, std::move(callbacks), *sent);
          },
          options.callTimeout);
    } catch (const std::exception& e) {
      Failed(e.what());
      if (*sent) Deliver([&] { (*sent)(Fail(std::string("notification not sent: ") + e.what())); });
    }
  }

  void OnNotifyReply(sdbus::MethodReply& reply, const sdbus::Error* error, Callbacks callbacks,
                     const std::function<void(Result<std::uint32_t>)>& sent) {
    Result<std::uint32_t> outcome = Fail("notification not shown");
    try {
      if (error != nullptr) {
        const std::string why = error->getName() + ": " + error->getMessage();
        Failed(why);
        outcome = Fail("notification not shown: " + why);
      } else {
        std::uint32_t id = 0;
        reply >> id;
        Succeeded();
        Follow(id, reply.getSender(), std::move(callbacks));
        outcome = id;
      }
    } catch (const std::exception& e) {
      Failed(e.what());
      outcome = Fail(std::string("notification not shown: ") + e.what());
    }
    if (sent) Deliver([&] { sent(std::move(outcome)); });
  }

  // On the bus thread; `done` hears whether the server took the call.
  void SendClose(sdbus::IProxy* proxy, std::uint32_t id, const std::function<void(bool)>& done) {
    if (proxy == nullptr || id == 0) {
      if (done) Deliver([&] { done(false); });
      return;
    }
    try {
      auto call = proxy->createMethodCall(kInterface, "CloseNotification");
      call << id;
      proxy->callMethod(
          call,
          [this, done](sdbus::MethodReply&, const sdbus::Error* error) {
            if (error != nullptr) Failed(error->getName() + ": " + error->getMessage());
            if (done) Deliver([&] { done(error == nullptr); });
          },
          options.callTimeout);
    } catch (const std::exception& e) {
      Failed(e.what());
      if (done) Deliver([&] { done(false); });
    }
  }
};

Client::Client(ClientOptions options) : bus_(std::make_unique<Bus>()) {
  bus_->options = std::move(options);
  Bus* bus = bus_.get();
  detail::BusLoopOptions loop;
  loop.busAddress = bus->options.busAddress;
  loop.service = kService;
  loop.path = kPath;
  loop.onConnect = [bus](sdbus::IProxy& proxy) { bus->Subscribe(proxy); };
  loop.onLost = [bus](std::string_view why) { bus->Lost(why); };
  loop_ = std::make_unique<detail::BusLoop>(std::move(loop));
}

// The bus thread ends first (no callback runs after that), then the state it used goes.
Client::~Client() { loop_.reset(); }

bool Client::Connected() const { return loop_->Connected(); }

void Client::Notify(const Notification& notification, Callbacks callbacks) {
  Bus* bus = bus_.get();
  loop_->Post([bus, notification, callbacks = std::move(callbacks)](sdbus::IProxy* proxy) mutable {
    bus->Send(proxy, notification, std::move(callbacks));
  });
}

void Client::Close(std::uint32_t id, std::function<void(bool closed)> done) {
  Bus* bus = bus_.get();
  loop_->Post([bus, id, done = std::move(done)](sdbus::IProxy* proxy) mutable { bus->SendClose(proxy, id, done); });
}

}  // namespace quorvel::notifications
