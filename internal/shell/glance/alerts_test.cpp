// The notifications of the conditions, against a recording notification server on a private bus;
// and the glance as the tray drives it.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "internal/gui/testing/fake_gui_client.h"
#include "internal/logs/recording_logger.h"
#include "internal/service/rfc3339.h"
#include "internal/shell/glance/alerts.h"
#include "internal/shell/glance/glance.h"
#include "internal/viewmodel/testing/fake_app_state.h"
#include "internal/viewmodel/testing/fake_device_state.h"
#include "lib/notifications/testing/recording_server.h"
#include "lib/systray/host/testing/desktop.h"
#include "lib/testsupport/journal.h"
#include "lib/testsupport/status_matchers.h"

namespace quorvel::shell::glance {
namespace {

using namespace std::chrono_literals;
using notifications::test::Received;
using notifications::test::RecordingServer;
using quorvel::test::IsOk;
using quorvel::test::Journal;
using Clock = std::chrono::system_clock;

const Clock::time_point kNow = std::chrono::sys_days{std::chrono::year{2026} / 12 / 16} + 20h;

MenuState Connected(bool connected = true) {
  return {.serviceRunning = true, .connected = connected, .org = "acme", .deviceAddress = "100.64.0.7"};
}

MenuState ServiceDown() { return {.serviceRunning = false}; }

// Signed in, with this much access left from kNow, for `org`.
MenuState AccessLeftIn(std::chrono::seconds left, std::string org = "acme") {
  MenuState state{.serviceRunning = true, .org = std::move(org)};
  state.accessExpiry = kNow + left;
  state.accessLeft = AccessLeftFor(left);
  state.accessText = viewmodel::FormatKeyExpiry(left.count());
  return state;
}

class AlertsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Only the bus: the notification server is the one peer here.
    auto desktop = systray_testing::Desktop::Start({.watcher = false});
    ASSERT_THAT(desktop, IsOk());
    desktop_ = std::move(*desktop);
  }

  RecordingServer& StartServer() {
    auto server = RecordingServer::Start(desktop_->Address());
    EXPECT_THAT(server, IsOk());
    server_ = std::move(*server);
    return *server_;
  }

  Alerts& StartAlerts() {
    client_ = std::make_unique<notifications::Client>(
        notifications::ClientOptions{.appName = "Quorvel",
                                     .appIcon = "quorvel-tray",
                                     .busAddress = desktop_->Address(),
                                     .log = [this](std::string_view line) { log_.Add(std::string(line)); }});
    notifier_ = std::make_unique<notifications::ConditionNotifier>(*client_);
    alerts_ = std::make_unique<Alerts>(*notifier_, [this](const std::string& url) { opened_.Add(url); });
    return *alerts_;
  }

  // Replies come in order: once this one's is in, every earlier notification's id is known.
  void Sync() {
    notifications::Callbacks callbacks;
    callbacks.sent = [this](Result<std::uint32_t>) { syncs_.Add("synced"); };
    client_->Notify({.summary = "sync"}, std::move(callbacks));
    ASSERT_TRUE(syncs_.WaitForSize(++synced_));
  }

  // What the server was shown, without the syncs.
  std::vector<Received> Shown() {
    std::vector<Received> shown;
    for (const Received& n : server_->Notifications()) {
      if (n.summary != "sync") shown.push_back(n);
    }
    return shown;
  }

  std::unique_ptr<systray_testing::Desktop> desktop_;
  std::unique_ptr<RecordingServer> server_;
  Journal log_;
  Journal opened_;
  Journal syncs_;
  std::size_t synced_ = 0;
  std::unique_ptr<notifications::Client> client_;
  std::unique_ptr<notifications::ConditionNotifier> notifier_;
  std::unique_ptr<Alerts> alerts_;
};

TEST_F(AlertsTest, AnOrganizationsNameIsShownSafelyInTheBody) {
  StartServer();
  Alerts& alerts = StartAlerts();
  MenuState up = Connected();
  up.org =
      "\xE2\x80\xAE"
      "emca<b>&\n";
  alerts.Observe(up);
  up.connected = false;
  alerts.Observe(up);
  Sync();
  const auto shown = Shown();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].body,
            "The VPN connection to \uFFFDemca&lt;b&gt;&amp;\uFFFD went down. Connect again from the tray menu.");
}

TEST_F(AlertsTest, TheVpnGoingDownUnaskedNotifiesOnceUntilItIsBackAndAStopTheUserAskedForDoesNot) {
  StartServer();
  Alerts& alerts = StartAlerts();

  alerts.Observe(Connected());
  alerts.Observe(Connected());
  for (int pass = 0; pass < 3; ++pass) alerts.Observe(Connected(false));  // the refresh every 5 s
  Sync();
  // Back (the notification leaves), and down again: notifies again.
  alerts.Observe(Connected());
  alerts.Observe(Connected(false));
  Sync();
  // Asked for: no notification, whether the refresh sees the menu before or after the change.
  alerts.Observe(Connected());
  alerts.StopRequested();
  alerts.Observe(Connected());
  alerts.Observe(Connected(false));
  alerts.Observe(Connected(false));
  // The request was used up: the next unasked drop notifies.
  alerts.Observe(Connected());
  alerts.Observe(Connected(false));
  Sync();

  const auto shown = Shown();
  ASSERT_EQ(shown.size(), 3u);
  EXPECT_EQ(shown[0].summary, "Quorvel disconnected");
  EXPECT_EQ(shown[0].body, "The VPN connection to acme went down. Connect again from the tray menu.");
  EXPECT_EQ(shown[0].appName, "Quorvel");
  EXPECT_EQ(shown[0].appIcon, "quorvel-tray");
  EXPECT_EQ(shown[0].hints.at("urgency"), "2");
  EXPECT_EQ(shown[0].hints.at("desktop-entry"), "quorvel-tray");
  EXPECT_EQ(shown[0].replacesId, 0u);
  EXPECT_TRUE(shown[0].actions.empty());  // no window to open for it
  // Each was closed when the VPN came back, so each later one is new.
  EXPECT_EQ(shown[1].replacesId, 0u);
  EXPECT_EQ(shown[2].replacesId, 0u);
  ASSERT_TRUE(server_->WaitForCloseCalls(2, 20s));
  EXPECT_EQ(server_->CloseCalls(), (std::vector<std::uint32_t>{shown[0].id, shown[1].id}));
}

TEST_F(AlertsTest, TheServiceStoppingAndComingBackNotifyOnceEachInOnePlace) {
  StartServer();
  Alerts& alerts = StartAlerts();

  alerts.Observe(Connected());
  for (int pass = 0; pass < 3; ++pass) alerts.Observe(ServiceDown());
  Sync();
  alerts.Observe(Connected(false));
  alerts.Observe(Connected(false));
  Sync();
  alerts.Observe(ServiceDown());
  Sync();

  const auto shown = Shown();
  // The VPN went down with the service: one notification says both.
  ASSERT_EQ(shown.size(), 3u);
  EXPECT_EQ(shown[0].summary, "Quorvel service is not running");
  EXPECT_EQ(shown[0].body, "The background service stopped answering. The VPN is disconnected.");
  EXPECT_EQ(shown[1].summary, "Quorvel service is running again");
  EXPECT_EQ(shown[1].replacesId, shown[0].id);
  EXPECT_EQ(shown[2].summary, "Quorvel service is not running");
  EXPECT_EQ(shown[2].body, "The background service is not answering. Connecting is not possible until it is back.");
  EXPECT_EQ(shown[2].replacesId, shown[0].id);
}

TEST_F(AlertsTest, AccessNotifiesOnEachStepIntoItsEndAndItsDefaultActionOpensTheLoginWindow) {
  RecordingServer& server = StartServer();
  Alerts& alerts = StartAlerts();

  alerts.Observe(AccessLeftIn(10 * 24h));
  alerts.Observe(AccessLeftIn(3 * 24h));
  alerts.Observe(AccessLeftIn(3 * 24h - 5s));
  Sync();
  alerts.Observe(AccessLeftIn(5h));
  alerts.Observe(AccessLeftIn(5h - 5s));
  alerts.Observe(AccessLeftIn(-5s));
  alerts.Observe(AccessLeftIn(-10s));
  // Signed out a moment (nothing known): no new notification when the same step returns.
  alerts.Observe(Connected(false));
  alerts.Observe(AccessLeftIn(-15s));
  Sync();

  auto shown = Shown();
  ASSERT_EQ(shown.size(), 3u);
  EXPECT_EQ(shown[0].summary, "Quorvel access ends within a week");
  EXPECT_EQ(shown[0].body, "⚠️ Your access expires in 3 days. Renew it from the tray menu.");
  EXPECT_EQ(shown[0].hints.at("urgency"), "1");
  EXPECT_EQ(shown[1].summary, "Quorvel access ends within a day");
  EXPECT_EQ(shown[1].body, "⚠️ Your access expires in 5 hours. Renew it from the tray menu.");
  EXPECT_EQ(shown[1].replacesId, shown[0].id);
  EXPECT_EQ(shown[2].summary, "Quorvel access has expired");
  EXPECT_EQ(shown[2].replacesId, shown[0].id);
  EXPECT_EQ(shown[2].actions, (std::vector<std::string>{"default", "Open sign-in"}));

  server.InvokeAction(shown[2].id, "default");
  ASSERT_TRUE(opened_.WaitForSize(1));
  EXPECT_EQ(opened_.Lines(), std::vector<std::string>{"login"});
}

TEST_F(AlertsTest, ALaterExpiryIsARenewalAndReplacesTheWarningButAnotherOrganizationsIsNot) {
  StartServer();
  Alerts& alerts = StartAlerts();

  alerts.Observe(AccessLeftIn(2 * 24h));
  alerts.Observe(AccessLeftIn(2 * 24h + 1min));  // later, but the same step: nothing new
  Sync();
  alerts.Observe(AccessLeftIn(90 * 24h));
  alerts.Observe(AccessLeftIn(90 * 24h));
  alerts.Observe(AccessLeftIn(200 * 24h, "beta"));  // switched organizations
  alerts.RenewalFailed();
  Sync();
  // Starting with a day left says so once, without the week's notification first.
  alerts.Observe(AccessLeftIn(2h, "beta"));
  Sync();

  const auto shown = Shown();
  ASSERT_EQ(shown.size(), 4u);
  EXPECT_EQ(shown[0].summary, "Quorvel access ends within a week");
  EXPECT_EQ(shown[1].summary, "Quorvel access renewed");
  EXPECT_EQ(shown[1].body, "Your access expires in 3 months.");
  EXPECT_EQ(shown[1].replacesId, shown[0].id);
  EXPECT_EQ(shown[2].summary, "Quorvel access not renewed");
  EXPECT_EQ(shown[2].replacesId, 0u);
  EXPECT_EQ(shown[3].summary, "Quorvel access ends within a day");
}

TEST_F(AlertsTest, NotificationsThatNoLongerHoldLeaveTheScreenAndOursLeaveAtQuit) {
  RecordingServer& server = StartServer();
  Alerts& alerts = StartAlerts();
  const auto connectedWith = [](MenuState state) {
    state.connected = true;
    return state;
  };

  alerts.Observe(Connected());
  alerts.Observe(Connected(false));
  Sync();
  alerts.Observe(Connected());  // the VPN is back
  ASSERT_TRUE(server.WaitForCloseCalls(1, 20s));
  EXPECT_EQ(server.CloseCalls()[0], Shown()[0].id);
  EXPECT_EQ(Shown()[0].summary, "Quorvel disconnected");

  // A warning for one organization goes when another one with plenty of access is current.
  alerts.Observe(connectedWith(AccessLeftIn(2 * 24h)));
  Sync();
  alerts.Observe(connectedWith(AccessLeftIn(200 * 24h, "beta")));
  ASSERT_TRUE(server.WaitForCloseCalls(2, 20s));
  EXPECT_EQ(server.CloseCalls()[1], Shown()[1].id);
  EXPECT_EQ(Shown()[1].summary, "Quorvel access ends within a week");

  // At Quit what is still shown goes, and a late refresh shows nothing new.
  alerts.Observe(ServiceDown());
  Sync();
  alerts.CloseAll(20s);
  ASSERT_EQ(server.CloseCalls().size(), 3u);
  EXPECT_EQ(server.CloseCalls()[2], Shown()[2].id);
  EXPECT_EQ(Shown()[2].summary, "Quorvel service is not running");
  alerts.Observe(Connected());
  alerts.Observe(Connected(false));
  Sync();
  EXPECT_EQ(Shown().size(), 3u);
}

TEST_F(AlertsTest, WithoutANotificationServerNothingBreaksAndTheOutageIsLoggedOnce) {
  Alerts& alerts = StartAlerts();
  alerts.Observe(Connected());
  alerts.Observe(Connected(false));
  alerts.Observe(ServiceDown());
  alerts.Observe(AccessLeftIn(1h));
  alerts.RenewalFailed();
  Sync();
  ASSERT_TRUE(log_.WaitForSize(1));
  EXPECT_EQ(log_.Lines().size(), 1u);

  // A server that comes later shows the next condition.
  RecordingServer& server = StartServer();
  alerts.Observe(Connected());
  alerts.Observe(Connected(false));
  ASSERT_TRUE(server.WaitForNotifications(1, 20s));
  EXPECT_EQ(server.Notifications()[0].summary, "Quorvel disconnected");
}

// The glance as the tray drives it: the tooltip from the held state, the conditions on the bus.
TEST_F(AlertsTest, GlanceUpdateSetsTheTooltipFromTheHeldStateAndNotifies) {
  RecordingServer& server = StartServer();
  viewmodel::fakes::FakeAppState appState;
  viewmodel::fakes::FakeDeviceState deviceState;
  auto gui = std::make_shared<gui::fakes::FakeGUIClient>();
  logs::RecordingLogger logger;
  Journal tooltips;
  const auto setTooltip = [&tooltips](std::string_view title, std::string_view text) {
    tooltips.Add(std::string(title) + "|" + std::string(text));
  };
  Glance glance(setTooltip, appState, deviceState, gui, logger,
                {.busAddress = desktop_->Address(), .now = [] { return kNow; }});

  auto device = std::make_shared<service::StateResponse>();
  device->SelfIPv4 = "100.64.0.7";
  deviceState.SetState(device);
  appState.SetBackgroundServiceRunning(true);
  appState.SetCurrentOrg("acme");
  appState.SetVPNConnected(true);
  appState.SetVPNExitNode("fra-1");
  appState.SetProfileAvailable(true);
  appState.SetKeyExpiry(service::FormatRFC3339(std::chrono::time_point_cast<std::chrono::nanoseconds>(kNow + 4 * 24h)),
                        "menu text", true);
  glance.Update();
  ASSERT_TRUE(server.WaitForNotifications(1, 20s));
  EXPECT_EQ(server.Notifications()[0].summary, "Quorvel access ends within a week");
  EXPECT_EQ(server.Notifications()[0].appIcon, "quorvel-tray");

  glance.StopRequested();
  appState.SetVPNConnected(false);
  glance.Update();
  ASSERT_TRUE(tooltips.WaitForSize(2));
  EXPECT_EQ(tooltips.Lines(), (std::vector<std::string>{
                                  "Quorvel: Connected|Organization: acme\nThis device: 100.64.0.7\nExit node: fra-1\n"
                                  "⚠️ Your access expires in 4 days",
                                  "Quorvel: Not connected|Organization: acme\n⚠️ Your access expires in 4 days"}));

  // The access notification's click opens the login window through the GUI process.
  Journal guiCalls;
  gui->OnCall([&guiCalls](const std::string& line) { guiCalls.Add(line); });
  server.InvokeAction(server.Notifications()[0].id, "default");
  ASSERT_TRUE(guiCalls.WaitForSize(1));
  EXPECT_EQ(guiCalls.Lines(), std::vector<std::string>{"Open login"});
}

}  // namespace
}  // namespace quorvel::shell::glance
