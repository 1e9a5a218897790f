// The tooltip's forms, and what is read from the menu's state to make them.

#include <gtest/gtest.h>

#include <memory>

#include "internal/service/rfc3339.h"
#include "internal/shell/glance/menu_state.h"
#include "internal/shell/glance/tooltip.h"
#include "internal/viewmodel/testing/fake_app_state.h"
#include "internal/viewmodel/testing/fake_device_state.h"

namespace quorvel::shell::glance {
namespace {

using namespace std::chrono_literals;

// Each case pairs a MenuState with the exact tooltip expected, covering every title and which
// optional lines appear or drop out.
TEST(TooltipTest, MainForms) {
  struct Case {
    const char* name;
    MenuState state;
    Tooltip want;
  };
  // In the case of names from outside, the expected text shows DisplayName replacing the newline
  // and the trailing bytes with U+FFFD, and cutting a 100-character name to 63 characters plus an
  // ellipsis.
  const Case cases[] = {
      {"connected with an exit node",
       {.serviceRunning = true,
        .connected = true,
        .org = "acme",
        .deviceAddress = "100.64.0.7",
        .exitNode = "fra-1",
        .accessLeft = AccessLeft::kMore,
        .accessText = "Your access expires in 2 months"},
       {"Quorvel: Connected",
        "Organization: acme\nThis device: 100.64.0.7\nExit node: fra-1\nYour access expires in 2 months"}},
      {"connected without an exit node, address not known yet",
       {.serviceRunning = true, .connected = true, .org = "acme", .accessText = "Your access expires in 1 week"},
       {"Quorvel: Connected", "Organization: acme\nYour access expires in 1 week"}},
      {"not connected",
       {.serviceRunning = true, .org = "acme", .accessText = "Your access expires in 3 weeks"},
       {"Quorvel: Not connected", "Organization: acme\nYour access expires in 3 weeks"}},
      {"last week of access",
       {.serviceRunning = true,
        .org = "acme",
        .accessLeft = AccessLeft::kLastWeek,
        .accessText = "⚠️ Your access expires in 3 days"},
       {"Quorvel: Not connected", "Organization: acme\n⚠️ Your access expires in 3 days"}},
      {"names from outside are shown safely",
       {.serviceRunning = true,
        .connected = true,
        .org = "ac\nme",
        .deviceAddress = "100.64.0.7\xE2\x80\xAE",
        .exitNode = std::string(100, 'x')},
       {"Quorvel: Connected",
        "Organization: ac\uFFFDme\nThis device: 100.64.0.7\uFFFD\nExit node: " + std::string(63, 'x') + "\u2026"}},
      {"signed out, no organization", {.serviceRunning = true}, {"Quorvel: Not connected", ""}},
      {"service down, whatever was held",
       {.serviceRunning = false, .connected = true, .org = "acme", .accessText = "Your access expires in 1 week"},
       {"Quorvel: Service is not running", ""}},
  };
  for (const Case& c : cases) {
    // The case name is streamed so that a failure says which form broke.
    EXPECT_EQ(MakeTooltip(c.state), c.want) << c.name;
  }
}

TEST(TooltipTest, AccessStepsAtTheirBoundaries) {
  // The pairs sit on both sides of each edge: zero, one day (86400 s) and one week (604800 s).
  const std::pair<std::chrono::seconds, AccessLeft> cases[] = {
      {-100000s, AccessLeft::kExpired}, {0s, AccessLeft::kExpired},      {1s, AccessLeft::kLastDay},
      {86399s, AccessLeft::kLastDay},   {86400s, AccessLeft::kLastWeek}, {604799s, AccessLeft::kLastWeek},
      {604800s, AccessLeft::kMore},
  };
  for (const auto& [left, want] : cases) EXPECT_EQ(AccessLeftFor(left), want) << left.count();
}

class MenuStateTest : public ::testing::Test {
 protected:
  // A fixed instant, so the expiry written and the `now` passed to ReadMenuState agree exactly.
  const std::chrono::system_clock::time_point now_ = std::chrono::sys_days{std::chrono::year{2026} / 12 / 16} + 20h;

  // The menu's stored text is set to "held text", so any test result worded from the expiry proves
  // that the text was recomputed rather than copied.
  void ExpiresIn(std::chrono::seconds left) {
    const auto expiry = std::chrono::time_point_cast<std::chrono::nanoseconds>(now_ + left);
    app_state_.SetKeyExpiry(service::FormatRFC3339(expiry), "held text", false);
  }

  viewmodel::fakes::FakeAppState app_state_;
  viewmodel::fakes::FakeDeviceState device_state_;
};

TEST_F(MenuStateTest, ReadsWhatTheMenuShowsAndCountsAccessFromTheExpiry) {
  auto device = std::make_shared<service::StateResponse>();
  device->SelfIPv4 = "100.64.0.7";
  device_state_.SetState(device);
  app_state_.SetBackgroundServiceRunning(true);
  app_state_.SetVPNConnected(true);
  app_state_.SetCurrentOrg("acme");
  app_state_.SetVPNExitNode("fra-1");
  app_state_.SetProfileAvailable(true);
  // 5 h 30 min floors to 19800 s, under a day: kLastDay, worded as 5 hours.
  ExpiresIn(5h + 30min);

  MenuState state = ReadMenuState(app_state_, device_state_, now_);
  EXPECT_TRUE(state.connected);
  EXPECT_EQ(state.deviceAddress, "100.64.0.7");
  EXPECT_EQ(state.exitNode, "fra-1");
  EXPECT_EQ(state.accessLeft, AccessLeft::kLastDay);
  // The current time left, not the text the menu stored hours ago.
  EXPECT_EQ(state.accessText, "⚠️ Your access expires in 5 hours");

  // Disconnected: no address or exit node. Signed out: nothing about access.
  app_state_.SetVPNConnected(false);
  // Both are switched off together: not connected empties the address and exit node, and no
  // profile leaves the access fields unknown.
  app_state_.SetProfileAvailable(false);
  state = ReadMenuState(app_state_, device_state_, now_);
  EXPECT_EQ(state.deviceAddress, "");
  EXPECT_EQ(state.exitNode, "");
  EXPECT_EQ(state.accessLeft, AccessLeft::kUnknown);
  EXPECT_EQ(state.accessText, "");

  // An expiry that does not parse says nothing either.
  app_state_.SetProfileAvailable(true);
  // A date without a time fails to parse, so ReadMenuState returns before setting any access
  // field.
  app_state_.SetKeyExpiry("2026-12-20", "held text", false);
  EXPECT_EQ(ReadMenuState(app_state_, device_state_, now_).accessLeft, AccessLeft::kUnknown);

  // A service that is down is not connected, whatever the flag still says.
  app_state_.SetVPNConnected(true);
  // connected is computed as serviceRunning and VPNConnected together, so the stale true flag is
  // ignored.
  app_state_.SetBackgroundServiceRunning(false);
  EXPECT_FALSE(ReadMenuState(app_state_, device_state_, now_).connected);
}

}  // namespace
}  // namespace quorvel::shell::glance
