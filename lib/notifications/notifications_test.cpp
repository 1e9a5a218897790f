// The notification client and the condition notifier against a recording server on a private bus.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <sdbus-c++/sdbus-c++.h>

#include "lib/notifications/client.h"
#include "lib/notifications/condition_notifier.h"
#include "lib/notifications/testing/recording_server.h"
#include "lib/systray/host/testing/desktop.h"
#include "lib/testsupport/eventually.h"
#include "lib/testsupport/journal.h"
#include "lib/testsupport/status_matchers.h"

namespace quorvel::notifications {
namespace {

using namespace std::chrono_literals;
using ::quorvel::test::Eventually;
using ::quorvel::test::IsOk;
using systray_testing::Desktop;
using test::RecordingServer;
// What the client's callbacks delivered, in order.
using Events = ::quorvel::test::Journal;

class NotificationsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Only the bus: the notification server is the one peer here.
    auto desktop = Desktop::Start({.watcher = false});
    ASSERT_THAT(desktop, IsOk());
    desktop_ = std::move(*desktop);
  }

  RecordingServer& StartServer() {
    auto server = RecordingServer::Start(desktop_->Address());
    EXPECT_TRUE(server) << server.error().Message();
    server_ = std::move(*server);
    return *server_;
  }

  Client& StartClient(std::chrono::milliseconds callTimeout = 5s) {
    ClientOptions options;
    options.appName = "Quorvel";
    options.appIcon = "quorvel";
    options.busAddress = desktop_->Address();
    options.callTimeout = callTimeout;
    options.log = [this](std::string_view line) { log_.Add(std::string(line)); };
    client_ = std::make_unique<Client>(options);
    return *client_;
  }

  Callbacks Recording() {
    Callbacks callbacks;
    callbacks.sent = [this](Result<std::uint32_t> id) { events_.Add(id ? "sent " + std::to_string(*id) : "failed"); };
    callbacks.action = [this](const std::string& key) { events_.Add("action " + key); };
    callbacks.closed = [this](CloseReason reason) {
      events_.Add("closed " + std::to_string(static_cast<int>(reason)));
    };
    return callbacks;
  }

  std::unique_ptr<Desktop> desktop_;
  std::unique_ptr<RecordingServer> server_;
  std::unique_ptr<Client> client_;
  Events events_;
  Events log_;
};

TEST_F(NotificationsTest, NotifySendsEveryFieldAndDeliversOnlyItsOwnActionsAndClosing) {
  RecordingServer& server = StartServer();
  Client& client = StartClient();
  Notification notification;
  notification.summary = "VPN disconnected";
  notification.body = "The connection was lost.";
  notification.actions = {{"default", "Open"}, {"reconnect", "Reconnect"}};
  notification.hints = {
      {"urgency", std::uint8_t{2}}, {"category", std::string("network.disconnected")}, {"transient", true}};
  notification.expireTimeoutMs = 0;
  client.Notify(notification, Recording());
  ASSERT_TRUE(events_.WaitForSize(1));
  ASSERT_EQ(events_.Lines()[0], "sent 1");
  const auto received = server.Notifications();
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].appName, "Quorvel");
  EXPECT_EQ(received[0].appIcon, "quorvel");
  EXPECT_EQ(received[0].replacesId, 0u);
  EXPECT_EQ(received[0].summary, "VPN disconnected");
  EXPECT_EQ(received[0].body, "The connection was lost.");
  EXPECT_EQ(received[0].actions, (std::vector<std::string>{"default", "Open", "reconnect", "Reconnect"}));
  EXPECT_EQ(received[0].hints, (std::map<std::string, std::string>{
                                   {"urgency", "2"}, {"category", "network.disconnected"}, {"transient", "true"}}));
  EXPECT_EQ(received[0].expireTimeout, 0);

  // Another program's notification (an id we never got) and a stranger on the same path and
  // interface: neither reaches our callbacks.
  server.InvokeAction(7, "default");
  auto stranger = sdbus::createSessionBusConnectionWithAddress(desktop_->Address());
  auto fake = sdbus::createObject(*stranger, "/org/freedesktop/Notifications");
  fake->registerSignal("org.freedesktop.Notifications", "ActionInvoked", "us");
  fake->finishRegistration();
  auto forged = fake->createSignal("org.freedesktop.Notifications", "ActionInvoked");
  forged << std::uint32_t{1} << std::string("reconnect");
  fake->emitSignal(forged);
  stranger->processPendingRequest();

  server.InvokeAction(1, "default");
  server.CloseNotification(1, 2);
  ASSERT_TRUE(events_.WaitForSize(3));
  EXPECT_EQ(events_.Lines(), (std::vector<std::string>{"sent 1", "action default", "closed 2"}));

  client.Close(1);
  ASSERT_TRUE(server.WaitForCloseCalls(1, 20s));
  EXPECT_EQ(server.CloseCalls(), (std::vector<std::uint32_t>{1}));
}

TEST_F(NotificationsTest, WithoutAServerNothingIsShownAndTheFailureIsLoggedOncePerOutage) {
  Client& client = StartClient();
  for (int i = 0; i < 3; ++i) client.Notify({.summary = "no one listens"}, Recording());
  ASSERT_TRUE(events_.WaitForSize(3));
  EXPECT_EQ(events_.Lines(), (std::vector<std::string>(3, "failed")));
  ASSERT_EQ(log_.Lines().size(), 1u);
  EXPECT_NE(log_.Lines()[0].find("org.freedesktop.DBus.Error.ServiceUnknown"), std::string::npos) << log_.Lines()[0];

  // A server appears: it works, and a later outage is logged once again.
  StartServer();
  client.Notify({.summary = "now shown"}, Recording());
  ASSERT_TRUE(events_.WaitForSize(4));
  EXPECT_EQ(events_.Lines()[3], "sent 1");
  server_.reset();
  client.Notify({.summary = "gone again"}, Recording());
  client.Notify({.summary = "still gone"}, Recording());
  ASSERT_TRUE(events_.WaitForSize(6));
  EXPECT_EQ(log_.Lines().size(), 2u);

  // No bus at all: the client is inert.
  ClientOptions nowhere;
  nowhere.busAddress = "unix:path=/nonexistent/bus";
  nowhere.log = [this](std::string_view line) { log_.Add(std::string(line)); };
  Client offline(nowhere);
  EXPECT_FALSE(offline.Connected());
  offline.Notify({.summary = "x"}, Recording());
  offline.Close(3);
  ASSERT_TRUE(events_.WaitForSize(7));
  EXPECT_EQ(events_.Lines()[6], "failed");
  EXPECT_EQ(log_.Lines().size(), 3u);
}

TEST_F(NotificationsTest, AHungServerDoesNotHoldTheCaller) {
  RecordingServer& server = StartServer();
  server.SetStalled(true);
  Client& client = StartClient(500ms);
  client.Notify({.summary = "hung"}, Recording());
  // Notify has returned; the outcome is still open (a blocking call would have had its time-out).
  EXPECT_TRUE(events_.Lines().empty());
  ASSERT_TRUE(server.WaitForNotifications(1, 20s));
  ASSERT_TRUE(events_.WaitForSize(1));
  EXPECT_EQ(events_.Lines()[0], "failed");
}

TEST_F(NotificationsTest, AConditionNotifiesOnceUntilItClearsAndReplacesItsOwnNotification) {
  RecordingServer& server = StartServer();
  Client& client = StartClient();
  ConditionNotifier notifier(client);
  const auto onAction = [this](const std::string& key) { events_.Add("action " + key); };
  // Replies come in order: once a later notification's reply is in, the earlier ones' are too.
  Events syncs;
  std::size_t synced = 0;
  const auto sync = [&] {
    Callbacks callbacks;
    callbacks.sent = [&syncs](Result<std::uint32_t>) { syncs.Add("synced"); };
    client.Notify({.summary = "sync"}, std::move(callbacks));
    ASSERT_TRUE(syncs.WaitForSize(++synced));
  };
  const auto shown = [&] {
    std::vector<test::Received> out;
    for (const auto& n : server.Notifications()) {
      if (n.summary != "sync") out.push_back(n);
    }
    return out;
  };

  EXPECT_TRUE(notifier.Raise("service", {.summary = "Service stopped answering"}, onAction));
  EXPECT_FALSE(notifier.Raise("service", {.summary = "Service stopped answering"}, onAction));
  EXPECT_TRUE(notifier.Raise("expiry", {.summary = "Access ends in 7 days"}));
  sync();
  EXPECT_TRUE(notifier.Raised("service"));

  // Clearing and coming back notifies again, replacing the earlier one of that key.
  notifier.Clear("service");
  EXPECT_FALSE(notifier.Raised("service"));
  notifier.Announce("service", {.summary = "Service is back"});
  sync();
  EXPECT_TRUE(notifier.Raise("service", {.summary = "Service stopped answering"}, onAction));
  sync();

  const auto received = shown();
  ASSERT_EQ(received.size(), 4u);
  EXPECT_EQ(received[0].replacesId, 0u);
  EXPECT_EQ(received[1].replacesId, 0u);  // another key
  EXPECT_EQ(received[2].replacesId, received[0].id);
  EXPECT_EQ(received[3].replacesId, received[0].id);
  EXPECT_EQ(received[3].summary, "Service stopped answering");

  // The default action of the condition's notification reaches its handler. Once the server closed
  // it, the key's next notification is a new one.
  server.InvokeAction(received[3].id, "default");
  server.CloseNotification(received[3].id, 2);
  ASSERT_TRUE(events_.WaitForSize(1));
  EXPECT_EQ(events_.Lines(), (std::vector<std::string>{"action default"}));
  sync();
  notifier.Announce("service", {.summary = "Service is back"});
  sync();
  EXPECT_EQ(shown().back().replacesId, 0u);
}

TEST_F(NotificationsTest, WithdrawClosesTheConditionsNotificationAndCloseAllEndsEveryOne) {
  RecordingServer& server = StartServer();
  Client& client = StartClient();
  ConditionNotifier notifier(client);
  Events syncs;
  std::size_t synced = 0;
  const auto sync = [&] {
    Callbacks callbacks;
    callbacks.sent = [&syncs](Result<std::uint32_t>) { syncs.Add("synced"); };
    client.Notify({.summary = "sync"}, std::move(callbacks));
    ASSERT_TRUE(syncs.WaitForSize(++synced));
  };
  const auto idOf = [&](const std::string& summary) {
    for (const auto& n : server.Notifications()) {
      if (n.summary == summary) return n.id;
    }
    return 0u;
  };

  notifier.Raise("connection", {.summary = "disconnected"});
  notifier.Raise("service", {.summary = "service down"});
  sync();
  notifier.Withdraw("connection");
  ASSERT_TRUE(server.WaitForCloseCalls(1, 20s));
  EXPECT_EQ(server.CloseCalls(), std::vector<std::uint32_t>{idOf("disconnected")});
  EXPECT_FALSE(notifier.Raised("connection"));
  // Withdrawn before the server gave its id: closed once the id comes.
  notifier.Raise("connection", {.summary = "disconnected again"});
  notifier.Withdraw("connection");
  ASSERT_TRUE(server.WaitForCloseCalls(2, 20s));
  EXPECT_EQ(server.CloseCalls()[1], idOf("disconnected again"));
  EXPECT_EQ(server.Notifications().back().replacesId, 0u) << "a closed notification is not replaced";

  // At exit: what is still shown is closed, and nothing new appears.
  notifier.CloseAll(20s);
  EXPECT_EQ(server.CloseCalls().size(), 3u);
  EXPECT_EQ(server.CloseCalls()[2], idOf("service down"));
  const std::size_t before = server.Notifications().size();
  notifier.Raise("access", {.summary = "after exit"});
  notifier.Announce("renewal", {.summary = "after exit"});
  sync();
  EXPECT_EQ(server.Notifications().size(), before + 1) << "only the sync";
}

// A session bus killed and started again under the client: it survives, says so once, and works
// again with the new bus, actions included.
TEST(NotificationsBusRestart, TheClientComesBackWithTheBus) {
  auto desktop = Desktop::Start({.watcher = false});
  ASSERT_THAT(desktop, IsOk());
  auto server = RecordingServer::Start((*desktop)->Address());
  ASSERT_TRUE(server) << server.error().Message();
  Events log;
  Events events;
  ClientOptions options;
  options.busAddress = (*desktop)->Address();
  options.log = [&log](std::string_view line) { log.Add(std::string(line)); };
  Client client(options);
  const auto notify = [&](const std::string& summary, std::uint32_t replaces = 0) {
    Callbacks callbacks;
    callbacks.sent = [&events](Result<std::uint32_t> id) { events.Add(id ? "sent" : "failed"); };
    callbacks.action = [&events](const std::string& key) { events.Add("action " + key); };
    client.Notify({.summary = summary, .replacesId = replaces}, std::move(callbacks));
  };
  notify("before");
  ASSERT_TRUE(events.WaitForSize(1));
  ASSERT_EQ(events.Lines()[0], "sent");
  const std::uint32_t before = (*server)->Notifications().back().id;

  (*server).reset();  // its own bus thread would not survive the bus going away
  (*desktop)->Bus().Kill();
  ASSERT_TRUE(Eventually([&] { return !client.Connected(); }));
  notify("during");
  ASSERT_TRUE(events.WaitForSize(2));
  EXPECT_EQ(events.Lines()[1], "failed");

  ASSERT_THAT((*desktop)->RestartBus(), IsOk());
  auto again = RecordingServer::Start((*desktop)->Address());
  ASSERT_TRUE(again) << again.error().Message();
  ASSERT_TRUE(Eventually([&] { return client.Connected(); }));
  // An id of the old server means nothing to the new one (which may well have given the same id).
  notify("after", before);
  ASSERT_TRUE(events.WaitForSize(3));
  EXPECT_EQ(events.Lines()[2], "sent");
  EXPECT_EQ((*again)->Notifications().back().replacesId, 0u);
  (*again)->InvokeAction((*again)->Notifications().back().id, "default");
  ASSERT_TRUE(events.WaitForSize(4));
  EXPECT_EQ(events.Lines()[3], "action default");

  ASSERT_FALSE(log.Lines().empty());
  EXPECT_NE(log.Lines()[0].find("lost the bus connection"), std::string::npos) << log.Lines()[0];
}

// The notification server replaced on a running bus: a later notification that replaced one of
// the old server's is shown as a new one; with the server that gave the id, it replaces.
TEST_F(NotificationsTest, ReplacesOnlyOnTheServerThatGaveTheId) {
  StartServer();
  Client& client = StartClient();
  client.Notify({.summary = "first"}, Recording());
  ASSERT_TRUE(events_.WaitForSize(1));
  const std::uint32_t first = server_->Notifications().back().id;
  client.Notify({.summary = "again", .replacesId = first}, Recording());
  ASSERT_TRUE(events_.WaitForSize(2));
  EXPECT_EQ(server_->Notifications().back().replacesId, first);

  server_.reset();
  StartServer();
  client.Notify({.summary = "on the new server", .replacesId = first}, Recording());
  ASSERT_TRUE(events_.WaitForSize(3));
  ASSERT_EQ(server_->Notifications().size(), 1u);
  EXPECT_EQ(server_->Notifications().back().replacesId, 0u);
}

}  // namespace
}  // namespace quorvel::notifications
