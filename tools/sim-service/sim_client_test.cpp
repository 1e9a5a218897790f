// The product's client against the simulated service, end to end over a real Unix socket.

#include <gtest/gtest.h>

#include "internal/service/quorvel_service_impl.h"
#include "internal/logs/recording_logger.h"
#include "internal/viewmodel/app_state.h"
#include "internal/viewmodel/device_state.h"
#include "tools/sim-service/sim_process.h"

namespace quorvel::simservice {
namespace {

using namespace std::chrono_literals;

// A failed start counts as a non-fatal test failure and returns nullptr, so the caller's ASSERT_NE
// stops the test.
std::unique_ptr<SimProcess> StartSim(const std::vector<std::string>& args = {}) {
  auto sim = SimProcess::Start(SIM_SERVICE_BINARY, args);
  EXPECT_TRUE(sim.has_value()) << sim.error().Message();
  return sim ? std::move(*sim) : nullptr;
}

// The calls run in order against one sample-scenario process, and later checks depend on earlier
// changes: turning the VPN on bumps LastUpdatedAt, switching to globex changes the details, and
// adding then logging out changes the org list.
TEST(SimClient, EveryOperationWorksAgainstTheSimulatedService) {
  auto sim = StartSim({"--scenario", SAMPLE_SCENARIO});
  ASSERT_NE(sim, nullptr);
  service::QuorvelServiceImpl client(sim->SocketPath());

  EXPECT_EQ(client.Version()->Version, "1.8.3");
  EXPECT_EQ(client.VpnStatus().value(), false);
  const auto first = client.State().value();
  EXPECT_EQ(first.SelfIPv4, "100.64.0.7");
  EXPECT_TRUE(first.Key.ExpiresAt.has_value());
  EXPECT_EQ(client.Orgs()->Current, "acme");
  EXPECT_EQ(client.GetOrgDetails()->Name, "Acme Corporation");
  EXPECT_EQ(client.Profile()->ProfileEmail, "dana@acme.example");
  // 14 days is 1209600 seconds; 1209000 leaves 600 seconds for the time since the process started.
  EXPECT_GT(client.GetKeyExpiry()->SecondsUntilExpiry, 1209000);
  EXPECT_EQ(client.GetExitNodes()->ExitNodes.size(), 3u);

  ASSERT_TRUE(client.UpdateVPNStatus({true}).has_value());
  EXPECT_TRUE(client.VpnStatus().value());
  EXPECT_GT(client.State()->LastUpdatedAt, first.LastUpdatedAt);
  ASSERT_TRUE(client.SetExitNode("exit-virginia").has_value());
  EXPECT_EQ(client.GetExitNode()->ExitNode, "exit-virginia");
  // The 404 comes from the simulated service and shows up inside the client's own error text.
  EXPECT_EQ(client.SetExitNode("no-such-node").error().Message(), "failed to set exit node: 404 Not Found");
  ASSERT_TRUE(client.ReAuthKey({"fresh-token"}).has_value());
  ASSERT_TRUE(client.RegisterDevice({"fresh-token"}).has_value());
  ASSERT_TRUE(client.SetClientToken("client-token").has_value());
  ASSERT_TRUE(client.MigrateState({"acme"}).has_value());
  ASSERT_TRUE(client.SwitchOrg({"globex"}).has_value());
  EXPECT_EQ(client.GetOrgDetails()->Name, "Globex");
  ASSERT_TRUE(client.AddOrg({"join-token"}).has_value());
  EXPECT_EQ(client.Orgs()->Orgs.size(), 3u);
  ASSERT_TRUE(client.LogOutOrg({"globex"}).has_value());
  // After AddOrg makes three orgs, logging out of globex leaves acme and the joined org.
  EXPECT_EQ(client.Orgs()->Orgs, (std::vector<std::string>{"acme", "joined-1"}));
}

TEST(SimClient, FaultSwitchesShowAsTheClientsErrors) {
  // Each listed path fails in its own way, and every reply waits an extra 20 ms. The hung /version
  // request can end only through the client's timeout.
  auto sim = StartSim({"--fail", "/key/expiry=404", "--fail", "/vpn/status=500", "--garbage", "/state", "--hang",
                       "/version", "--delay-ms", "20"});
  ASSERT_NE(sim, nullptr);
  service::QuorvelServiceImpl client(service::ClientSettings{sim->SocketPath(), 2000ms, 1000ms});
  EXPECT_EQ(client.GetKeyExpiry().error().Message(), "failed to get key expiry: 404 Not Found");
  EXPECT_EQ(client.UpdateVPNStatus({true}).error().Message(), "failed to update vpn status: 500 Internal Server Error");
  EXPECT_TRUE(client.State().error().Message().starts_with("failed to decode response body: "));
  EXPECT_TRUE(client.Version().error().Message().starts_with("failed to execute http request: "));
  // Faults apply per path, so unlisted paths such as /orgs still answer normally.
  EXPECT_EQ(client.Orgs()->Current, "acme");  // everything else still answers
}

TEST(SimClient, ViewStateFollowsTheSimulatedService) {
  auto sim = StartSim();
  ASSERT_NE(sim, nullptr);
  service::QuorvelServiceImpl client(sim->SocketPath());
  logs::RecordingLogger logger;
  // Both view-model objects fetch through the same client, so they see the same simulated state.
  auto device = viewmodel::NewDeviceState(logger, client);
  auto app = viewmodel::NewAppState(logger, client);

  ASSERT_TRUE(device->Fetch().has_value());
  EXPECT_EQ(device->ExitNodes().size(), 3u);
  // The counts come from the sample scenario: 15 resources and 3 exit nodes under acme.
  EXPECT_EQ(device->Resources().size(), 15u);
  ASSERT_TRUE(app->FetchOrgs().has_value());
  EXPECT_EQ(app->OrgDetails().UUID, "6f1c2b7e-3d4a-4e5f-9a8b-7c6d5e4f3a2b");
  ASSERT_TRUE(app->FetchKeyExpiry().has_value());
  // 14 days less the seconds since start: 13 whole days.
  EXPECT_EQ(app->KeyExpiryFormatted(), "Your access expires in 1 week");
  EXPECT_FALSE(app->KeyExpiresInOneWeek());

  // Switching organization changes the services; a forced fetch shows it at once.
  ASSERT_TRUE(client.SwitchOrg({"globex"}).has_value());
  device->SetForceUpdate(true);
  ASSERT_TRUE(device->Fetch().has_value());
  EXPECT_EQ(device->Resources().size(), 2u);
  EXPECT_TRUE(device->ExitNodes().empty());
}

// Short reads and a small reply limit, so the tests stay quick.
service::ClientSettings TestSettings(const std::string& socket_path) {
  service::ClientSettings settings;
  settings.socket_path = socket_path;
  settings.connect_timeout = 2000ms;
  settings.total_timeout = 700ms;
  settings.long_timeout = 20000ms;
  settings.max_reply_bytes = 1u << 20;
  return settings;
}

TEST(SimClient, CallsThatWaitForTheCloudOrTunnelGetTheLongerBound) {
  // POST /orgs and PUT /vpn/status finish under the long bound, while GET /state goes past the 700
  // ms bound.
  auto sim = StartSim({"--slow", "/orgs=1500", "--slow", "/vpn/status=1500", "--slow", "/state=1500"});
  ASSERT_NE(sim, nullptr);
  service::QuorvelServiceImpl client(TestSettings(sim->SocketPath()));
  EXPECT_TRUE(client.AddOrg({"join-token"}).has_value());  // slow but successful
  EXPECT_TRUE(client.UpdateVPNStatus({true}).has_value());
  auto state = client.State();  // reads keep the short bound
  ASSERT_FALSE(state.has_value());
  EXPECT_TRUE(state.error().Message().starts_with("failed to execute http request: ")) << state.error().Message();
}

TEST(SimClient, OversizedAndEndlessRepliesEndWithTheSizeError) {
  // 3000000 bytes is over the 1048576 limit, /profile never ends, and 1000000 bytes is under the
  // limit.
  auto sim = StartSim({"--oversize", "/state=3000000", "--endless", "/profile", "--oversize", "/version=1000000"});
  ASSERT_NE(sim, nullptr);
  auto settings = TestSettings(sim->SocketPath());
  settings.total_timeout = 30000ms;  // the limit ends these transfers, not the clock
  service::QuorvelServiceImpl client(settings);
  const std::string too_long = "failed to execute http request: reply body exceeds 1048576 bytes";
  auto state = client.State();
  ASSERT_FALSE(state.has_value());
  EXPECT_EQ(state.error().Message(), too_long);
  auto profile = client.Profile();
  ASSERT_FALSE(profile.has_value());
  EXPECT_EQ(profile.error().Message(), too_long);
  auto version = client.Version();  // just under the limit
  ASSERT_TRUE(version.has_value()) << version.error().Message();
  // BodyOfSize spends 12 bytes on the head and 2 on the tail, so the version text is 14 bytes
  // shorter than the body.
  EXPECT_EQ(version->Version.size(), 1000000u - 14u);
  // After the failed transfers, the same client still answers ordinary calls.
  EXPECT_EQ(client.Orgs()->Current, "acme");
}

}  // namespace
}  // namespace quorvel::simservice
