/*
 * Runs a test notification server on its own connection and event-loop thread. Start connects,
 * exports the object, claims the name and starts the loop. The method handlers then run on the bus
 * thread, record calls under mu_ and wake waiters through changed_. Test threads read copies of
 * the records, block in the wait helpers, and emit signals through the same object. Ids count up
 * from next_id_ unless a call names an id to replace.
 */
#include "lib/notifications/testing/recording_server.h"

#include <sdbus-c++/sdbus-c++.h>

namespace quorvel::notifications::test {
namespace {

constexpr const char* kService = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";
constexpr const char* kInterface = "org.freedesktop.Notifications";

// Renders a hint value as text for comparison: strings as given, booleans as true or false, and
// integers in decimal, so a byte 2 gives "2". Any other type yields its signature in parentheses,
// for example "(d)" for a double.
std::string HintText(const sdbus::Variant& value) {
  const std::string type = value.peekValueType();
  if (type == "s") return value.get<std::string>();
  if (type == "b") return value.get<bool>() ? "true" : "false";
  if (type == "y") return std::to_string(value.get<std::uint8_t>());
  if (type == "i") return std::to_string(value.get<std::int32_t>());
  if (type == "u") return std::to_string(value.get<std::uint32_t>());
  return "(" + type + ")";
}

}  // namespace

Result<std::unique_ptr<RecordingServer>> RecordingServer::Start(const std::string& busAddress) {
  // Built with new because the constructor is private; the server stays at one heap address, which
  // the handlers' captured this relies on.
  auto server = std::unique_ptr<RecordingServer>(new RecordingServer());
  try {
    server->connection_ = sdbus::createSessionBusConnectionWithAddress(busAddress);
    // The object is exported before the name is requested, so it is already in place once clients
    // can reach the service by name.
    server->Export();
    server->connection_->requestName(kService);
    // From here the handlers run on the loop's own thread, which is why every record they touch is
    // guarded by mu_.
    server->connection_->enterEventLoopAsync();
  } catch (const std::exception& e) {
    return Fail(std::string("failed to start the notification server: ") + e.what());
  }
  return server;
}

RecordingServer::~RecordingServer() {
  // Start may fail before connecting, and the partly built server is destroyed then with no
  // connection.
  if (!connection_) return;
  try {
    // Releasing can throw once the bus is gone, for example after a kill; the error is swallowed
    // so destruction still completes.
    connection_->releaseName(kService);
  } catch (const std::exception&) {
  }
  connection_->leaveEventLoop();
  object_.reset();
}

void RecordingServer::Export() {
  object_ = sdbus::createObject(*connection_, kPath);
  object_->registerMethod(kInterface, "Notify", "susssasa{sv}i", "u", [this](sdbus::MethodCall call) {
    Received notification;
    std::map<std::string, sdbus::Variant> hints;
    call >> notification.appName >> notification.replacesId >> notification.appIcon >> notification.summary >>
        notification.body >> notification.actions >> hints >> notification.expireTimeout;
    for (const auto& [key, value] : hints) notification.hints[key] = HintText(value);
    bool stalled = false;
    {
      std::lock_guard lock(mu_);
      stalled = stalled_;
      // A replacing call keeps the id it names, even one this server never gave. Otherwise ids
      // count up from 1, so the first plain Notify is answered with 1.
      notification.id = notification.replacesId != 0 ? notification.replacesId : next_id_++;
      received_.push_back(notification);
      changed_.notify_all();
    }
    // While stalled, the call is still recorded, so WaitForNotifications sees it. No reply is
    // sent, and the caller's own time-out decides the outcome.
    if (stalled) return;  // never answered
    auto reply = call.createReply();
    reply << notification.id;
    reply.send();
  });
  object_->registerMethod(kInterface, "CloseNotification", "u", "", [this](sdbus::MethodCall call) {
    std::uint32_t id = 0;
    call >> id;
    {
      std::lock_guard lock(mu_);
      close_calls_.push_back(id);
      changed_.notify_all();
    }
    call.createReply().send();
  });
  object_->registerMethod(kInterface, "GetCapabilities", "", "as", [](sdbus::MethodCall call) {
    auto reply = call.createReply();
    // Advertises actions and plain bodies but not body-markup.
    reply << std::vector<std::string>{"actions", "body"};
    reply.send();
  });
  object_->registerMethod(kInterface, "GetServerInformation", "", "ssss", [](sdbus::MethodCall call) {
    auto reply = call.createReply();
    reply << std::string("recording-server") << std::string("quorvel") << std::string("1") << std::string("1.2");
    reply.send();
  });
  // Registered so that InvokeAction and CloseNotification can emit them; no handler here emits
  // them by itself.
  object_->registerSignal(kInterface, "ActionInvoked", "us");
  object_->registerSignal(kInterface, "NotificationClosed", "uu");
  object_->finishRegistration();
}

void RecordingServer::SetStalled(bool stalled) {
  std::lock_guard lock(mu_);
  stalled_ = stalled;
}

std::vector<Received> RecordingServer::Notifications() const {
  std::lock_guard lock(mu_);
  return received_;
}

std::vector<std::uint32_t> RecordingServer::CloseCalls() const {
  std::lock_guard lock(mu_);
  return close_calls_;
}

bool RecordingServer::WaitForNotifications(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mu_);
  // wait_for with a predicate returns the predicate's last value: true at once if the count is
  // already reached, false after the timeout.
  return changed_.wait_for(lock, timeout, [&] { return received_.size() >= count; });
}

bool RecordingServer::WaitForCloseCalls(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mu_);
  return changed_.wait_for(lock, timeout, [&] { return close_calls_.size() >= count; });
}

void RecordingServer::InvokeAction(std::uint32_t id, const std::string& key) {
  // Sent from the caller's thread with the id as given, whether or not this server handed it out.
  auto signal = object_->createSignal(kInterface, "ActionInvoked");
  signal << id << key;
  object_->emitSignal(signal);
}

void RecordingServer::CloseNotification(std::uint32_t id, std::uint32_t reason) {
  auto signal = object_->createSignal(kInterface, "NotificationClosed");
  signal << id << reason;
  object_->emitSignal(signal);
}

}  // namespace quorvel::notifications::test
