/*
 * Exercises the view-model state through the AppState interface with a fake service, a recording
 * logger and a callback log. The fixture builds the state with a clock that returns now_, so tests
 * move time by adding to it. ServeExpiry and ServeOrgs swap the fake's replies between steps. Most
 * tests run a table of steps in order against one state, so each row's expectation depends on what
 * earlier rows left held.
 */
#include "internal/viewmodel/app_state.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "internal/logs/recording_logger.h"
#include "internal/service/testing/fake_quorvel_service.h"
#include "internal/viewmodel/testing/callback_log.h"

namespace quorvel::viewmodel {
namespace {

using namespace std::chrono_literals;
using fakes::CallbackLog;
using Calls = std::vector<std::string>;

class AppStateTest : public ::testing::Test {
 protected:
  // The lambda reads now_ at each call, so changes made to now_ after construction are seen by the
  // state.
  AppStateTest() : state_(NewAppState(logger_, service_, [this] { return now_; })) {}

  void ServeExpiry(std::string expiry, std::int64_t seconds) {
    // Captures by value, so the reply stays valid after the arguments are gone.
    service_.getKeyExpiry = [=] { return service::KeyExpiryResponse{expiry, seconds}; };
  }
  void ServeOrgs(std::string current, std::vector<std::string> orgs) {
    service_.orgs = [=] { return service::OrgsResponse{current, orgs}; };
  }

  // How often the organization's details were asked for.
  int OrgDetailsCalls() const {
    const auto calls = service_.Calls();
    // Counts from the fake's call record, which accumulates over the whole test.
    return static_cast<int>(std::count(calls.begin(), calls.end(), "GetOrgDetails"));
  }

  logs::RecordingLogger logger_;
  service::fakes::FakeQuorvelService service_;
  // The state only compares differences between readings, so any fixed start works.
  std::chrono::steady_clock::time_point now_ = std::chrono::steady_clock::time_point(1000h);
  std::unique_ptr<AppState> state_;
};

// Per the rows, zero or less reads as expired and under 60 s as less than a minute, and each unit
// rounds down. For example, 119 s is 1 minute, 29 days is 4 weeks, and 365 days is 12 months, with
// months counted from 2592000 s. The warning prefix changes at one hour, and from one week on
// there is none.
TEST(FormatKeyExpiry, Boundaries) {
  const struct {
    std::int64_t seconds;
    const char* text;
  } cases[] = {
      {-100000, "🚨 Your access has been expired"},        {0, "🚨 Your access has been expired"},
      {1, "🚨 Your access expires in less than a minute"}, {59, "🚨 Your access expires in less than a minute"},
      {60, "🚨 Your access expires in 1 minute"},          {90, "🚨 Your access expires in 1 minute"},
      {119, "🚨 Your access expires in 1 minute"},         {120, "🚨 Your access expires in 2 minutes"},
      {3599, "🚨 Your access expires in 59 minutes"},      {3600, "⚠️ Your access expires in 1 hour"},
      {7200, "⚠️ Your access expires in 2 hours"},    {86399, "⚠️ Your access expires in 23 hours"},
      {86400, "⚠️ Your access expires in 1 day"},     {604799, "⚠️ Your access expires in 6 days"},
      {604800, "Your access expires in 1 week"},          {13 * 86400, "Your access expires in 1 week"},
      {14 * 86400, "Your access expires in 2 weeks"},     {29 * 86400, "Your access expires in 4 weeks"},
      {2591999, "Your access expires in 4 weeks"},        {2592000, "Your access expires in 1 month"},
      {59 * 86400, "Your access expires in 1 month"},     {365 * 86400, "Your access expires in 12 months"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatKeyExpiry(c.seconds), c.text) << c.seconds;
  // The prefixes are exactly these code points.
  EXPECT_EQ(FormatKeyExpiry(0).substr(0, 5), "\xF0\x9F\x9A\xA8 ");
  EXPECT_EQ(FormatKeyExpiry(3600).substr(0, 7), "\xE2\x9A\xA0\xEF\xB8\x8F ");
}

TEST_F(AppStateTest, StartsEmpty) {
  // The initial 1 second gives this text before any fetch, while the week test stays off because
  // nothing was parsed.
  EXPECT_EQ(state_->KeyExpiryFormatted(), "🚨 Your access expires in less than a minute");
  EXPECT_FALSE(state_->KeyExpiresInOneWeek());
  EXPECT_EQ(state_->GetKeyExpiry(), "");
  EXPECT_TRUE(state_->OrgsList().empty());
  EXPECT_EQ(state_->CurrentOrg(), "");
  EXPECT_EQ(state_->OrgDetails(), service::OrgDetails{});
  EXPECT_FALSE(state_->VPNConnected());
  EXPECT_FALSE(state_->BackgroundServiceRunning());
}

TEST_F(AppStateTest, SettersStoreWhatGettersRead) {
  state_->SetBackgroundServiceRunning(true);
  state_->SetCurrentOrg("acme");
  state_->SetPendingVPNConnection(true);
  state_->SetPreventBackgroundUpdates(true);
  state_->SetProfileAvailable(true);
  state_->SetProfileEmail("d@x");
  state_->SetVPNConnected(true);
  state_->SetVPNExitNode("exit-1");
  EXPECT_TRUE(state_->BackgroundServiceRunning());
  EXPECT_EQ(state_->CurrentOrg(), "acme");
  EXPECT_TRUE(state_->PendingVPNConnection());
  EXPECT_TRUE(state_->PreventBackgroundUpdates());
  EXPECT_TRUE(state_->ProfileAvailable());
  EXPECT_EQ(state_->ProfileEmail(), "d@x");
  EXPECT_TRUE(state_->VPNConnected());
  EXPECT_EQ(state_->VPNExitNode(), "exit-1");
}

// Time starts at 1000h. The first fetch stores the values and stamps 1000h. The next two rows
// reach exactly 3 h with the same text, which is not stale, so 500000 stays held. The +1ns row
// passes 3 h, so 492799 is stored and the stamp moves. The last row changes the text, which is
// stored at once.
TEST_F(AppStateTest, KeyExpiryIsStoredOnChangeFirstFetchOrAfterThreeHours) {
  // Each step: time passes, the service answers, and we expect OnChange or not and the held seconds.
  const struct {
    std::chrono::steady_clock::duration advance;
    const char* expiry;
    std::int64_t seconds;
    bool change;
    std::int64_t held_seconds;
  } steps[] = {
      {0s, "2026-01-15T00:00:00Z", 500000, true, 500000},      // first fetch
      {1h, "2026-01-15T00:00:00Z", 496400, false, 500000},     // same expiry within 3 h: seconds not updated
      {2h, "2026-01-15T00:00:00Z", 492800, false, 500000},     // exactly 3 h: still not more than 3 h
      {1ns, "2026-01-15T00:00:00Z", 492799, true, 492799},     // just over 3 h
      {1min, "2026-03-15T00:00:00Z", 7000000, true, 7000000},  // renewed: a new expiry
  };
  for (const auto& step : steps) {
    now_ += step.advance;
    ServeExpiry(step.expiry, step.seconds);
    CallbackLog log;
    ASSERT_TRUE(state_->FetchKeyExpiry(log.Options()).has_value());
    // On a change, OnChange comes before OnCompleted.
    EXPECT_EQ(log.calls, step.change ? (Calls{"change", "completed"}) : (Calls{"completed"})) << step.seconds;
    EXPECT_EQ(state_->GetKeyExpiry(), step.expiry);
    EXPECT_EQ(state_->KeyExpiryFormatted(), FormatKeyExpiry(step.held_seconds));
  }
}

TEST_F(AppStateTest, OneWeekTestNeedsAParsedExpiry) {
  const struct {
    std::int64_t seconds;
    bool within_week;
  } cases[] = {{604800, false}, {604799, true}, {0, true}, {-5, true}, {10000000, false}};
  for (const auto& c : cases) {
    // Row index 0 to 4 gives dates 2026-01-01 to 2026-01-05, so each text differs and is stored
    // without moving time. The fractional seconds and offset also go through the parser.
    ServeExpiry("2026-01-0" + std::to_string(1 + (&c - cases)) + "T00:00:00.5+02:00", c.seconds);
    ASSERT_TRUE(state_->FetchKeyExpiry().has_value());
    EXPECT_EQ(state_->KeyExpiresInOneWeek(), c.within_week) << c.seconds;
  }
}

TEST_F(AppStateTest, UnparseableExpiryFailsEveryFetchAndKeepsTheWeekTestOff) {
  // A date without a time fails to parse. Since the stamp never gets set, every fetch is stale and
  // fails the same way.
  ServeExpiry("2026-01-15", 100);
  for (int i = 0; i < 2; ++i) {
    CallbackLog log;
    const Status result = state_->FetchKeyExpiry(log.Options());
    ASSERT_FALSE(result.has_value());
    EXPECT_TRUE(result.error().Message().starts_with("failed to parse key expiry: ")) << result.error().Message();
    EXPECT_EQ(log.calls, (Calls{"error", "completed"}));
    EXPECT_EQ(log.error, result.error().Message());
  }
  EXPECT_FALSE(state_->KeyExpiresInOneWeek());
  EXPECT_EQ(state_->GetKeyExpiry(), "");
  // The seconds were stored all the same.
  EXPECT_EQ(state_->KeyExpiryFormatted(), "🚨 Your access expires in 1 minute");
  // The same fault on every pass is logged once.
  EXPECT_EQ(logger_.Messages(), (std::vector<std::string>{"failed to parse key expiry"}));
}

// Each fetch wraps the service's error in its own context, keeps the original as its cause, and
// logs the context.
TEST_F(AppStateTest, FailedServiceCallsReportErrorThenCompletedOnceAndStoreNothing) {
  service_.orgs = [] { return Fail("connection refused"); };
  service_.getExitNode = [] { return Fail("connection refused"); };
  service_.getKeyExpiry = [] { return Fail("connection refused"); };
  const struct {
    std::function<Status(const FetchOptions&)> fetch;
    const char* message;
  } cases[] = {
      {[&](const FetchOptions& o) { return state_->FetchOrgs(o); }, "failed to get orgs"},
      {[&](const FetchOptions& o) { return state_->FetchExitNode(o); }, "failed to get active exit node"},
      {[&](const FetchOptions& o) { return state_->FetchKeyExpiry(o); }, "failed to get key expiry"},
  };
  for (const auto& c : cases) {
    CallbackLog log;
    const Status result = c.fetch(log.Options());
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().Message(), std::string(c.message) + ": connection refused");
    EXPECT_EQ(result.error().Cause()->Message(), "connection refused");
    EXPECT_EQ(log.calls, (Calls{"error", "completed"}));
    EXPECT_EQ(log.error, result.error().Message());
    EXPECT_TRUE(logger_.Contains(c.message));
  }
  // FetchOrgs failed before any comparison, so details were never requested.
  EXPECT_EQ(OrgDetailsCalls(), 0);
}

// The first row's "" and empty list equal the initial state, so nothing changes. The second row
// differs in current, so OrgsDiffer is skipped and the list stays in received order. The same set
// in another order is equal after sorting but leaves the held list sorted. A replaced org differs
// after sorting, so the sorted reply is stored. An added org differs in length and is stored
// unsorted. The last row changes only current and also keeps received order.
TEST_F(AppStateTest, OrgsChangeOnlyWhenCurrentOrTheSetOfOrgsChanges) {
  const struct {
    const char* what;
    std::string current;
    std::vector<std::string> orgs;
    bool change;
    std::vector<std::string> held_after;
  } steps[] = {
      {"start with nothing", "", {}, false, {}},
      {"first orgs", "b", {"c", "a", "b"}, true, {"c", "a", "b"}},
      {"same set, other order", "b", {"b", "c", "a"}, false, {"a", "b", "c"}},
      {"one replaced, same count", "b", {"d", "b", "a"}, true, {"a", "b", "d"}},
      {"one added", "b", {"z", "a", "b", "d"}, true, {"z", "a", "b", "d"}},
      {"current changes, list does not", "a", {"z", "a", "b", "d"}, true, {"z", "a", "b", "d"}},
  };
  int details_calls = 0;
  for (const auto& step : steps) {
    SCOPED_TRACE(step.what);
    ServeOrgs(step.current, step.orgs);
    // Captures step by reference and names the details after the current org, so the final details
    // show which step last requested them.
    service_.getOrgDetails = [&] { return service::OrgDetails{"Org " + step.current, "uuid-" + step.current, "PEM"}; };
    CallbackLog log;
    ASSERT_TRUE(state_->FetchOrgs(log.Options()).has_value());
    EXPECT_EQ(log.calls, step.change ? (Calls{"change", "completed"}) : (Calls{"completed"}));
    EXPECT_EQ(state_->OrgsList(), step.held_after);
    EXPECT_EQ(state_->CurrentOrg(), step.current);
    // Details are requested once per change and never otherwise.
    if (step.change) ++details_calls;
    EXPECT_EQ(OrgDetailsCalls(), details_calls);
  }
  EXPECT_EQ(state_->OrgDetails(), (service::OrgDetails{"Org a", "uuid-a", "PEM"}));
}

// OrgsList returns a copy: editing it, or fetching again, leaves earlier copies as they were.
TEST_F(AppStateTest, OrgsListIsASnapshot) {
  ServeOrgs("a", {"a", "b"});
  ASSERT_TRUE(state_->FetchOrgs().has_value());
  auto list = state_->OrgsList();
  list.push_back("mine");
  ServeOrgs("a", {"a", "b", "c"});
  const auto before = state_->OrgsList();
  ASSERT_TRUE(state_->FetchOrgs().has_value());
  EXPECT_EQ(before, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(state_->OrgsList().size(), 3u);
}

// The second fetch changes the current org while details fail. The change still counts and
// completes, and the details reset to empty instead of keeping org a's.
TEST_F(AppStateTest, FailedDetailsStillStoreTheOrgsWithEmptyDetails) {
  ServeOrgs("a", {"a"});
  service_.getOrgDetails = [] { return service::OrgDetails{"A", "u", "PEM"}; };
  ASSERT_TRUE(state_->FetchOrgs().has_value());
  ServeOrgs("b", {"a", "b"});
  service_.getOrgDetails = [] { return Fail("failed to get organization details: 500 Internal Server Error"); };
  CallbackLog log;
  ASSERT_TRUE(state_->FetchOrgs(log.Options()).has_value());
  EXPECT_EQ(log.calls, (Calls{"change", "completed"}));
  EXPECT_EQ(state_->CurrentOrg(), "b");
  EXPECT_EQ(state_->OrgDetails(), service::OrgDetails{});
  EXPECT_TRUE(logger_.Contains("failed to get org details"));
}

TEST_F(AppStateTest, ExitNodeChangesOnlyWhenTheNameDiffers) {
  const struct {
    const char* name;
    bool change;
  } steps[] = {{"", false}, {"exit-1", true}, {"exit-1", false}, {"", true}};
  for (const auto& step : steps) {
    service_.getExitNode = [&] { return service::ExitNodeResponse{step.name}; };
    CallbackLog log;
    ASSERT_TRUE(state_->FetchExitNode(log.Options()).has_value());
    EXPECT_EQ(log.calls, step.change ? (Calls{"change", "completed"}) : (Calls{"completed"})) << step.name;
    EXPECT_EQ(state_->VPNExitNode(), step.name);
  }
}

// Default callbacks can be called with no effect. Of two OnChange options the later one is kept,
// an empty FetchOption leaves it in place, and OnCompleted stays a no-op.
TEST(FetchConfig, DefaultsDoNothingAndTheLaterOptionWins) {
  FetchConfig defaults = NewFetchConfig({});
  defaults.OnCompleted();
  defaults.OnChange();
  defaults.OnError(Error("x"));
  std::vector<std::string> calls;
  const FetchConfig config = NewFetchConfig(
      {OnChange([&] { calls.push_back("first"); }), OnChange([&] { calls.push_back("second"); }), FetchOption{}});
  config.OnChange();
  config.OnCompleted();
  EXPECT_EQ(calls, (std::vector<std::string>{"second"}));
}

}  // namespace
}  // namespace quorvel::viewmodel
