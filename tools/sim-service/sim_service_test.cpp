/*
 * Exercises SimService through Handle with a hand-driven clock. The checks cover: replies that
 * reflect the sample scenario; state-changing requests that show up in later GETs; key expiry
 * arithmetic across clock moves; the status codes of rejected requests. A separate group checks
 * scenario generation and that parse failures come back as empty results.
 */
#include "tools/sim-service/sim_service.h"

#include <gtest/gtest.h>

#include "internal/service/json_codec.h"

namespace quorvel::simservice {
namespace {

using namespace std::chrono_literals;

class SimServiceTest : public ::testing::Test {
 protected:
  // now_ is declared before service_, so it is initialized first; the constructor's Reload already
  // reads the clock through this lambda.
  SimServiceTest() : service_(LoadScenario(SAMPLE_SCENARIO).value(), [this] { return now_; }) {}

  template <class T>
  T Get(std::string_view path) {
    const SimReply reply = service_.Handle("GET", path, "");
    // EXPECT rather than ASSERT, so a wrong status is reported with the path and body and decoding
    // is still attempted.
    EXPECT_EQ(reply.status, 200) << path << " " << reply.body;
    return service::DecodeJson<T>(reply.body).value();
  }

  std::chrono::system_clock::time_point now_ = std::chrono::sys_days(std::chrono::year(2026) / 11 / 2) + 9h;
  SimService service_;
};

TEST_F(SimServiceTest, SampleScenarioOffersEveryKindOfService) {
  const auto state = Get<service::StateResponse>("/state");
  std::set<std::string> types;
  for (const auto& peer : state.Peers) {
    for (const auto& service : peer.Services) types.insert(service.Type);
  }
  for (const char* type : {"ssh", "database", "http", "https", "vnc", "rdp", "kubernetes", "elasticsearch", "tcp",
                           "tls", "snowflake", "exit_node", "subnet_router", "subnet_routes"}) {
    EXPECT_TRUE(types.contains(type)) << type;
  }
  EXPECT_EQ(state.Profile->OrgSubdomain, "acme");
  EXPECT_EQ(Get<service::OrgsResponse>("/orgs").Orgs, (std::vector<std::string>{"acme", "globex"}));
  EXPECT_EQ(Get<service::OrgDetails>("/orgs/current").Name, "Acme Corporation");
  // 1209600 seconds is 14 days; the sample scenario's key_expires_in must give exactly that at
  // construction time.
  EXPECT_EQ(Get<service::KeyExpiryResponse>("/key/expiry").SecondsUntilExpiry, 1209600);
  EXPECT_EQ(Get<service::ExitNodesResponse>("/vpn/exit-nodes").ExitNodes.size(), 3u);
}

TEST_F(SimServiceTest, VpnToggleFlipsStateAndBumpsLastUpdated) {
  const auto before = Get<service::StateResponse>("/state").LastUpdatedAt;
  now_ += 7s;
  EXPECT_EQ(service_.Handle("PUT", "/vpn/status", R"({"running":true})").status, 204);
  EXPECT_TRUE(Get<service::StatusResponse>("/vpn/status").Running);
  // The difference is exactly 7s because Touch takes the clock's value whenever it is past the
  // last stamp plus 1ns.
  EXPECT_EQ(Get<service::StateResponse>("/state").LastUpdatedAt - before, 7s);
}

TEST_F(SimServiceTest, ExitNodeOrgSwitchLogoutAddOrgAndReauthChangeLaterReplies) {
  EXPECT_EQ(service_.Handle("PUT", "/vpn/exit-node", R"({"exit_node":"exit-tokyo"})").status, 204);
  EXPECT_EQ(Get<service::ExitNodeResponse>("/vpn/exit-node").ExitNode, "exit-tokyo");
  // Rejected because no exit_node service of the current organization's peers has that name.
  EXPECT_EQ(service_.Handle("PUT", "/vpn/exit-node", R"({"exit_node":"bastion"})").status, 404);

  EXPECT_EQ(service_.Handle("PUT", "/orgs/current", R"({"org":"globex"})").status, 204);
  EXPECT_EQ(Get<service::OrgsResponse>("/orgs").Current, "globex");
  // After the switch, state is derived from globex's own peer list, and the exit node chosen under
  // acme has been cleared.
  EXPECT_EQ(Get<service::StateResponse>("/state").Peers.at(0).Name, "globex-gateway");
  EXPECT_EQ(Get<service::ExitNodeResponse>("/vpn/exit-node").ExitNode, "");
  EXPECT_EQ(service_.Handle("PUT", "/orgs/current", R"({"org":"nope"})").status, 404);

  EXPECT_EQ(service_.Handle("POST", "/orgs", R"({"token":"t"})").status, 204);
  EXPECT_EQ(Get<service::OrgsResponse>("/orgs").Orgs.size(), 3u);
  EXPECT_EQ(Get<service::OrgsResponse>("/orgs").Current, "joined-1");
  EXPECT_EQ(service_.Handle("POST", "/orgs", R"({"token":""})").status, 401);

  // The last two logouts also remove the current organization in turn, leaving none; later checks
  // cover every no-organization path.
  for (const char* org : {"joined-1", "acme", "globex"}) {
    EXPECT_EQ(service_.Handle("POST", "/orgs/logout", std::string(R"({"org":")") + org + "\"}").status, 204);
  }
  EXPECT_EQ(Get<service::OrgsResponse>("/orgs").Current, "");
  EXPECT_EQ(service_.Handle("GET", "/key/expiry", "").status, 404);
  EXPECT_EQ(service_.Handle("GET", "/orgs/current", "").status, 404);
  EXPECT_EQ(Get<service::ProfileResponse>("/profile").ProfileName, "Unknown");
  EXPECT_FALSE(Get<service::StateResponse>("/state").Key.ExpiresAt.has_value());
}

TEST_F(SimServiceTest, ReauthRenewsTheKeyAndAnswersItsOwnStatus) {
  now_ += 24h;
  // The fixed clock moved exactly 24h, so exactly 86400 seconds have gone from the initial 14
  // days.
  EXPECT_EQ(Get<service::KeyExpiryResponse>("/key/expiry").SecondsUntilExpiry, 1209600 - 86400);
  EXPECT_EQ(service_.Handle("POST", "/key/reauth", R"({"token":"fresh"})").status, 204);
  // After reauth the expiry counts from key_lifetime, here 90 days in seconds, measured from the
  // advanced clock.
  EXPECT_EQ(Get<service::KeyExpiryResponse>("/key/expiry").SecondsUntilExpiry, 7776000);
  EXPECT_EQ(service_.Handle("POST", "/devices/register", R"({"token":"fresh"})").status, 200);
  EXPECT_EQ(service_.Handle("POST", "/key/reauth", "not json").status, 400);
  EXPECT_EQ(service_.Handle("DELETE", "/state", "").status, 404);
}

TEST(Scenario, GeneratedServicesCoverEveryKindOnPeersOfAHundred) {
  Scenario scenario;
  AddGeneratedServices(scenario, 1000);
  // 1000 generated services in peers of a hundred give ten peers.
  EXPECT_EQ(scenario.peers.size(), 10u);
  std::set<std::string> types;
  for (const auto& peer : scenario.peers) {
    for (const auto& service : peer.Services) types.insert(service.Type);
  }
  EXPECT_EQ(types.size(), 14u);
}

TEST(Scenario, BrokenFilesAreReportedNotThrown) {
  EXPECT_FALSE(ParseScenario("{").has_value());
  // A negative port must be rejected while parsing, not only malformed JSON.
  EXPECT_FALSE(ParseScenario(R"({"peers":[{"services":[{"upstream_port":-1}]}]})").has_value());
  EXPECT_FALSE(LoadScenario("/nonexistent/scenario.json").has_value());
}

}  // namespace
}  // namespace quorvel::simservice
