#pragma once

// Desktop notifications: a small client of org.freedesktop.Notifications on the session bus.
//
// Calls never wait for the server: Notify and Close return at once and the outcome arrives on a
// callback. Without a notification server (or without a bus) nothing is shown, the caller goes on,
// and the failure is logged once until notifications work again. The client keeps its bus: when
// the bus goes away (a session bus restarted) it connects again once a bus answers, within about
// two seconds. Callbacks run on the client's own bus thread: they must return quickly; they may
// call the client again. Signals count only from the server that answered our last Notify, for
// ids it gave us, and a notification replaces one only if the server that gave its id still serves
// (after a new connection or another server, it is shown as a new one).

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "lib/errors/error.h"

namespace quorvel::notifications {

// A hint's value, as the server expects its type: "urgency" is a byte (0 low, 1 normal, 2 critical),
// "category" and "desktop-entry" are strings, "transient" and "resident" are booleans.
using HintValue = std::variant<bool, std::uint8_t, std::int32_t, std::string>;

struct Action {
  std::string key;  // "default": a click on the notification itself
  std::string label;
};

// Members carry default initializers so that designated initializers may name only some.
struct Notification {
  std::string summary = {};
  std::string body = {};
  std::string appIcon = {};  // empty: the client's icon
  std::vector<Action> actions = {};
  std::map<std::string, HintValue> hints = {};
  std::int32_t expireTimeoutMs = -1;  // -1: as the server decides; 0: until dismissed
  std::uint32_t replacesId = 0;       // an earlier notification this one replaces; 0 for none
};

enum class CloseReason : std::uint32_t { kExpired = 1, kDismissed = 2, kClosedByCall = 3, kUndefined = 4 };

struct Callbacks {
  // The server's id for the notification, or why it was not shown.
  std::function<void(Result<std::uint32_t> id)> sent;
  // The user chose an action ("default" for the notification itself).
  std::function<void(const std::string& action)> action;
  std::function<void(CloseReason reason)> closed;
};

struct ClientOptions {
  std::string appName;
  std::string appIcon;     // an icon name or file URI
  std::string busAddress;  // empty: the session bus
  std::chrono::milliseconds callTimeout{5000};
  // Empty: the plain log on standard error.
  std::function<void(std::string_view message)> log;
};

namespace detail {
class BusLoop;
}

class Client {
 public:
  // Connects at once; a bus that cannot be reached is logged once and looked for again.
  explicit Client(ClientOptions options);
  // Stops delivering callbacks and closes the connection. Not from inside a callback.
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  void Notify(const Notification& notification, Callbacks callbacks = {});
  // `done` (on the bus thread) hears whether the server took the call.
  void Close(std::uint32_t id, std::function<void(bool closed)> done = {});
  // Whether the client has a bus connection now.
  bool Connected() const;

 private:
  struct Bus;
  std::unique_ptr<Bus> bus_;
  std::unique_ptr<detail::BusLoop> loop_;
};

}  // namespace quorvel::notifications
