/*
 * Tests the client against an in-process HTTP server listening on a Unix socket in a temporary
 * directory. A table of the nine commands drives the method, path, body, header and status checks,
 * while separate tests cover queries that ignore the status, queries that need 200, decode errors
 * and lenient decoding. Further tests cover the /state cache's sharing of records and reads, the
 * two reply size bounds, cut reason phrases, one connection per call, unanswered calls, a missing
 * socket and the defaults.
 */
#include "internal/service/quorvel_service_impl.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <future>
#include <thread>

#include "internal/service/reply_cache.h"
#include "lib/testhttp/server.h"
#include "lib/testsupport/eventually.h"
#include "lib/testsupport/temp_dir.h"

namespace quorvel::service {
namespace {

using namespace std::chrono_literals;
using ::quorvel::test::TempDir;

class ClientTest : public ::testing::Test {
 protected:
  // ClientSettings is filled positionally: socket path, connect_timeout 2000ms, total_timeout
  // 1500ms. long_timeout and both byte bounds keep their defaults.
  ClientTest()
      : server_(testhttp::Server::ListenUnix(dir_ / "service.sock").value()),
        client_(ClientSettings{server_->SocketPath(), 2000ms, 1500ms}) {}

  // Declared first so the directory exists before server_ binds inside it, and is destroyed after
  // both server_ and client_.
  TempDir dir_;
  std::unique_ptr<testhttp::Server> server_;
  QuorvelServiceImpl client_;
};

// Every command (an operation without a reply record) with what it must send and accept.
struct CommandCase {
  const char* name;
  // Runs the operation on any QuorvelService, so the same table also drives the client without a
  // server.
  std::function<Status(QuorvelService&)> call;
  const char* method;
  const char* path;
  const char* body;
  // The statuses the implementation must accept; every other status in the loop must fail with
  // failure plus the status line.
  std::vector<int> success;
  const char* failure;
};

// Nine cases, one per command. The brace payloads build single-field records, for example {"tok"}
// as PayloadRegisterDevice encodes as {"token":"tok"}.
std::vector<CommandCase> Commands() {
  return {
      {"AddOrg",
       [](QuorvelService& s) { return s.AddOrg({"tok"}); },
       "POST",
       "/orgs",
       R"({"token":"tok"})",
       {200, 204},
       "failed to add org"},
      {"LogOutOrg",
       [](QuorvelService& s) { return s.LogOutOrg({"acme"}); },
       "POST",
       "/orgs/logout",
       R"({"org":"acme"})",
       {200, 204},
       "failed to logout org"},
      {"MigrateState",
       [](QuorvelService& s) { return s.MigrateState({"acme"}); },
       "POST",
       "/orgs/migrate",
       R"({"org":"acme"})",
       {200, 204},
       "failed to migrate state"},
      {"ReAuthKey",
       [](QuorvelService& s) { return s.ReAuthKey({"tok"}); },
       "POST",
       "/key/reauth",
       R"({"token":"tok"})",
       {204},
       "failed to re-auth key"},
      {"RegisterDevice",
       [](QuorvelService& s) { return s.RegisterDevice({"tok"}); },
       "POST",
       "/devices/register",
       R"({"token":"tok"})",
       {200},
       "failed to register device"},
      {"SetClientToken",
       [](QuorvelService& s) { return s.SetClientToken("tok"); },
       "POST",
       "/client-token",
       R"({"token":"tok"})",
       {200, 204},
       "failed to set client token"},
      {"SetExitNode",
       [](QuorvelService& s) { return s.SetExitNode(""); },
       "PUT",
       "/vpn/exit-node",
       R"({"exit_node":""})",
       {200, 204},
       "failed to set exit node"},
      {"SwitchOrg",
       [](QuorvelService& s) { return s.SwitchOrg({"globex"}); },
       "PUT",
       "/orgs/current",
       R"({"org":"globex"})",
       {200, 204},
       "failed to switch org"},
      {"UpdateVPNStatus",
       [](QuorvelService& s) { return s.UpdateVPNStatus({true}); },
       "PUT",
       "/vpn/status",
       R"({"running":true})",
       {204},
       "failed to update vpn status"},
  };
}

// The status line the server is expected to send for each tested status. Only 500 reaches the
// default case here.
std::string StatusLine(int status) {
  switch (status) {
    case 200: return "200 OK";
    case 204: return "204 No Content";
    case 404: return "404 Not Found";
    default: return "500 Internal Server Error";
  }
}

TEST_F(ClientTest, CommandsSendTheirBodyAndCountOnlyTheirSuccessStatuses) {
  for (const auto& c : Commands()) {
    SCOPED_TRACE(c.name);
    // Nine commands times four statuses make 36 requests. Each is checked to send exactly one
    // request, using the count taken before the call.
    for (int status : {200, 204, 404, 500}) {
      testhttp::Reply reply;
      reply.status = status;
      // A 204 reply carries no body; the others carry "{}", which a command never reads.
      if (status != 204) reply.body = "{}";
      server_->SetReply(c.method, c.path, reply);
      const std::size_t before = server_->Requests().size();
      const Status result = c.call(client_);
      const bool should_succeed = std::find(c.success.begin(), c.success.end(), status) != c.success.end();
      if (should_succeed) {
        EXPECT_TRUE(result.has_value()) << status << ": " << result.error().Message();
      } else {
        ASSERT_FALSE(result.has_value()) << status;
        // For example ReAuthKey given 200 must fail with "failed to re-auth key: 200 OK" and
        // HttpCode(200).
        EXPECT_EQ(result.error().Message(), std::string(c.failure) + ": " + StatusLine(status));
        EXPECT_EQ(result.error().GetCode(), HttpCode(status));
      }
      const auto requests = server_->Requests();
      ASSERT_EQ(requests.size(), before + 1);
      const auto& request = requests.back();
      EXPECT_EQ(request.method, c.method);
      EXPECT_EQ(request.path, c.path);
      EXPECT_EQ(request.body, c.body);
      // Every command must send a JSON content type and the Host "localhost".
      EXPECT_EQ(request.Header("Content-Type"), "application/json");
      EXPECT_EQ(request.Header("Host"), "localhost");
    }
  }
}

TEST_F(ClientTest, QueriesDecodeWhateverTheStatus) {
  // A 500 reply with a valid body still yields the exit node, because Query does not look at the
  // status.
  server_->SetReply("GET", "/vpn/exit-node", {500, {}, R"({"exit_node":"exit-1"})"});
  server_->SetReply("GET", "/vpn/exit-nodes", {200, {}, R"({"exit_nodes":["a","b"]})"});
  server_->SetReply("GET", "/orgs", {200, {}, R"({"current":"acme","orgs":["acme","globex"]})"});
  server_->SetReply("GET", "/profile", {200, {}, R"({"profileName":"Dana","profileEmail":"d@x"})"});
  server_->SetReply("GET", "/version", {404, {}, R"({"error":"no such thing"})"});
  server_->SetReply("GET", "/vpn/status", {200, {}, R"({"running":true})"});
  server_->SetReply("GET", "/state",
                    {200, {}, R"({"self_ip_v4":"100.64.0.7","last_updated_at":"2026-01-01T00:00:00Z"})"});

  EXPECT_EQ(client_.GetExitNode()->ExitNode, "exit-1");
  EXPECT_EQ(client_.GetExitNodes()->ExitNodes, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(client_.Orgs()->Current, "acme");
  EXPECT_EQ(client_.Profile()->ProfileEmail, "d@x");
  const auto version = client_.Version();
  ASSERT_TRUE(version.has_value());
  EXPECT_EQ(version->Version, "");  // a 404 reads as "no version": the service counts as not running
  EXPECT_EQ(client_.VpnStatus().value(), true);
  EXPECT_EQ(client_.State()->SelfIPv4, "100.64.0.7");
  // Every query and the /state read are bodyless GETs.
  for (const auto& request : server_->Requests()) {
    EXPECT_EQ(request.method, "GET");
    EXPECT_EQ(request.body, "");
  }
}

TEST_F(ClientTest, CheckedQueriesNeedOkAndDoNotDecodeOtherwise) {
  server_->SetReply("GET", "/key/expiry", {200, {}, R"({"expiry":"2026-01-01T00:00:00Z","seconds_until_expiry":42})"});
  server_->SetReply("GET", "/orgs/current", {200, {}, R"({"name":"Acme","uuid":"u","org_ca_cert":"PEM"})"});
  EXPECT_EQ(client_.GetKeyExpiry()->SecondsUntilExpiry, 42);
  EXPECT_EQ(client_.GetOrgDetails().value(), (OrgDetails{"Acme", "u", "PEM"}));

  // A non-JSON body with 404 must give the status error, which shows CheckedQuery does not decode
  // before the status check.
  server_->SetReply("GET", "/key/expiry", {404, {}, "not json at all"});
  server_->SetReply("GET", "/orgs/current", {500, {}, "{}"});
  EXPECT_EQ(client_.GetKeyExpiry().error().Message(), "failed to get key expiry: 404 Not Found");
  EXPECT_EQ(client_.GetOrgDetails().error().Message(), "failed to get organization details: 500 Internal Server Error");
}

TEST_F(ClientTest, BrokenBodiesFailWithDecodeError) {
  // 4294967296 is one more than the largest unsigned 32-bit value. The decode must fail, and the
  // message must name upstream_port.
  server_->SetReply("GET", "/state",
                    {200, {}, R"({"peers":[{"services":[{"name":"x","upstream_port":4294967296}]}]})"});
  auto state = client_.State();
  ASSERT_FALSE(state.has_value());
  EXPECT_TRUE(state.error().Message().starts_with("failed to decode response body: ")) << state.error().Message();
  EXPECT_NE(state.error().Message().find("upstream_port"), std::string::npos);

  server_->SetReply("GET", "/state", {200, {}, "<html>oops</html>"});
  EXPECT_TRUE(client_.State().error().Message().starts_with("failed to decode response body: "));
  // An empty body is a decode error, not a false status.
  server_->SetReply("GET", "/vpn/status", {200, {}, ""});
  EXPECT_TRUE(client_.VpnStatus().error().Message().starts_with("failed to decode response body: "));
  // A string where a number belongs also fails to decode.
  server_->SetReply("GET", "/key/expiry", {200, {}, R"({"seconds_until_expiry":"soon"})"});
  EXPECT_TRUE(client_.GetKeyExpiry().error().Message().starts_with("failed to decode response body: "));
}

// An unchanged reply is the same object; a reply that failed to decode is not remembered, and one
// byte of difference is a new record.
TEST_F(ClientTest, SharedStateHandsBackTheSameRecordWhileTheBytesStayTheSame) {
  const std::string body = R"({"self_ip_v4":"100.64.0.7","peers":[{"services":[{"name":"db","type":"database"}]}]})";
  server_->SetReply("GET", "/state", {200, {}, body});
  auto first = client_.SharedState();
  ASSERT_TRUE(first.has_value()) << first.error().Message();
  auto again = client_.SharedState();
  ASSERT_TRUE(again.has_value());
  // Compares the shared_ptrs themselves: identical bytes must give back the identical object.
  EXPECT_EQ(*again, *first);
  EXPECT_EQ(client_.State()->Peers.at(0).Services.at(0).Name, "db");

  server_->SetReply("GET", "/state", {200, {}, "<html>oops</html>"});
  EXPECT_TRUE(client_.SharedState().error().Message().starts_with("failed to decode response body: "));
  // The failed decode in between did not replace what the cache holds, so the original bytes again
  // give back *first.
  server_->SetReply("GET", "/state", {200, {}, body});
  EXPECT_EQ(client_.SharedState().value(), *first);

  std::string changed = body;
  // Changes one byte, ".7" to ".8", which must produce a new record.
  changed.replace(changed.find(".7"), 2, ".8");
  server_->SetReply("GET", "/state", {200, {}, changed});
  auto fresh = client_.SharedState();
  ASSERT_TRUE(fresh.has_value());
  EXPECT_NE(*fresh, *first);
  EXPECT_EQ((*fresh)->SelfIPv4, "100.64.0.8");
  EXPECT_EQ((*first)->SelfIPv4, "100.64.0.7");  // what a holder kept never changes
  // SharedState twice, State, the HTML reply, the original again and the changed body make six
  // reads. Caching saves decoding, not requests.
  EXPECT_EQ(server_->Requests().size(), 6u);    // every call asked the service
}

// Refreshes that overlap (the loop, the sign-in check, the GUI's refresh) read /state once between
// them: a second caller waits for the read in flight and gets its very record.
TEST(StateReplyCache, OneReadInFlightIsSharedByTheCallersThatOverlapIt) {
  // The cache on its own: the first caller's reader blocks until released, so the second caller's
  // Get overlaps the read in flight.
  StateReplyCache cache;
  std::promise<void> started;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::thread first_caller;
  StateResult first = std::unexpected(Error("not yet"));
  first_caller = std::thread([&] {
    first = cache.Get([&](std::string*) -> Result<std::string> {
      // Tells the main thread the first read has begun before the second caller starts.
      started.set_value();
      released.wait();
      return std::string(R"({"device_id":"d1"})");
    });
  });
  started.get_future().wait();
  int second_reads = 0;
  StateResult second = std::unexpected(Error("not yet"));
  std::thread second_caller([&] {
    second = cache.Get([&](std::string*) -> Result<std::string> {
      ++second_reads;
      return std::string(R"({"device_id":"d2"})");
    });
  });
  // Releases the first read only once the cache's Sharers() reads 1, so the second caller is
  // certainly waiting rather than reading on its own.
  ASSERT_TRUE(test::Eventually([&] { return cache.Sharers() == 1; }));
  release.set_value();
  first_caller.join();
  second_caller.join();
  ASSERT_TRUE(first.has_value()) << first.error().Message();
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(*second, *first);
  EXPECT_EQ((*second)->DeviceID, "d1");
  // The second caller's reader never ran; it received the first read's record, device_id "d1".
  EXPECT_EQ(second_reads, 0);

  // A read after it is a read of its own; a failed one is shared as it is, and not kept.
  auto later = cache.Get([](std::string*) -> Result<std::string> { return Fail("connection refused"); });
  ASSERT_FALSE(later.has_value());
  EXPECT_EQ(later.error().Message(), "connection refused");
}

// Only /state may be large: every other reply stops at the small bound, so that calls made side by
// side cannot each bring tens of megabytes.
TEST_F(ClientTest, RepliesOtherThanStateAreBoundToTheSmallLimit) {
  // 2 MiB of 'o' is twice the 1 MiB small bound, so /orgs must fail, and the error must quote
  // 1048576.
  const std::string big = R"({"current":"acme","orgs":[")" + std::string(2u << 20, 'o') + R"("]})";
  server_->SetReply("GET", "/orgs", {200, {}, big});
  auto orgs = client_.Orgs();
  ASSERT_FALSE(orgs.has_value());
  EXPECT_EQ(orgs.error().Message(), "failed to execute http request: reply body exceeds 1048576 bytes");
  // Over 1 MiB of 'd' still fits under the 64 MiB bound that only /state uses.
  const std::string state = R"({"device_id":")" + std::string(1u << 20, 'd') + R"("})";
  server_->SetReply("GET", "/state", {200, {}, state});
  auto decoded = client_.State();
  ASSERT_TRUE(decoded.has_value()) << decoded.error().Message();
  EXPECT_EQ(decoded->DeviceID.size(), 1u << 20);
}

// A reason phrase is the peer's text: the errors that quote the status line quote an excerpt.
TEST_F(ClientTest, ALongReasonPhraseIsCutInTheError) {
  // A raw reply lets the status line carry a 50000-character reason phrase.
  server_->SetRawReply("GET", "/key/expiry",
                       "HTTP/1.1 500 " + std::string(50'000, 'x') + "\r\nContent-Length: 0\r\n\r\n");
  auto expiry = client_.GetKeyExpiry();
  ASSERT_FALSE(expiry.has_value());
  EXPECT_TRUE(expiry.error().Message().starts_with("failed to get key expiry: 500 xxx")) << expiry.error().Message();
  // The error quotes only an excerpt of the phrase, so it stays under 300 characters.
  EXPECT_LT(expiry.error().Message().size(), 300u);
}

TEST_F(ClientTest, StateToleratesTrailingTextLetterCaseAndNeverTakesThePrivateKey) {
  // Keys in other letter cases ("Self_IP_V4", "Name", "TYPE") and text after the closing brace
  // must still decode.
  server_->SetReply("GET", "/state",
                    {200, {}, R"({"Self_IP_V4":"100.64.0.9","key":{"private_key":"c2VjcmV0","public_key":"pk"},
      "peers":[{"name":"p","services":[{"Name":"db","TYPE":"database"}]}]}
      and then some trailing text)"});
  const auto state = client_.State();
  ASSERT_TRUE(state.has_value()) << state.error().Message();
  EXPECT_EQ(state->SelfIPv4, "100.64.0.9");
  EXPECT_EQ(state->Key.PublicKey, "pk");
  // The reply carries a private_key, yet the record's PrivateKey must stay empty.
  EXPECT_EQ(state->Key.PrivateKey, "");
  EXPECT_EQ(state->Peers.at(0).Services.at(0).Type, "database");
}

// Two overlapping calls and one later call must open three connections: none is reused.
TEST_F(ClientTest, EveryCallUsesAFreshConnection) {
  server_->SetReply("GET", "/version", {200, {}, R"({"version":"1"})"});
  std::thread other([this] { EXPECT_TRUE(client_.Version().has_value()); });
  EXPECT_TRUE(client_.Version().has_value());
  other.join();
  EXPECT_TRUE(client_.Version().has_value());
  EXPECT_EQ(server_->Connections(), 3u);
}

TEST_F(ClientTest, AServiceThatNeverAnswersCostsAnErrorNotAFrozenCaller) {
  server_->SetNeverAnswer(true);
  const auto version = client_.Version();
  ASSERT_FALSE(version.has_value());
  EXPECT_TRUE(version.error().Message().starts_with("failed to execute http request: ")) << version.error().Message();
  // UpdateVPNStatus goes through the long target, so its bound is long_timeout, which the fixture
  // leaves at its default.
  const auto toggled = client_.UpdateVPNStatus({false});
  ASSERT_FALSE(toggled.has_value());
  EXPECT_TRUE(toggled.error().Message().starts_with("failed to execute http request: "));
}

// Drops the value so that queries and commands fit in one list of Status-returning calls.
template <class T>
Status Outcome(const Result<T>& result) {
  if (!result) return std::unexpected(result.error());
  return {};
}

TEST(ClientWithoutService, EveryOperationFailsToExecute) {
  TempDir dir;
  // Nothing listens on this path, so every call fails while connecting.
  QuorvelServiceImpl client(dir / "missing.sock");
  std::vector<std::function<Status()>> calls = {
      [&] { return Outcome(client.GetExitNode()); },  [&] { return Outcome(client.GetExitNodes()); },
      [&] { return Outcome(client.GetKeyExpiry()); }, [&] { return Outcome(client.GetOrgDetails()); },
      [&] { return Outcome(client.Orgs()); },         [&] { return Outcome(client.Profile()); },
      [&] { return Outcome(client.State()); },        [&] { return Outcome(client.Version()); },
      [&] { return Outcome(client.VpnStatus()); },
  };
  // The nine queries plus the nine commands make the 18 operations; SharedState is reached only
  // through State.
  for (const auto& c : Commands()) calls.push_back([&client, call = c.call] { return call(client); });
  ASSERT_EQ(calls.size(), 18u);
  for (const auto& call : calls) {
    const Status result = call();
    ASSERT_FALSE(result.has_value());
    EXPECT_TRUE(result.error().Message().starts_with("failed to execute http request: ")) << result.error().Message();
  }
}

TEST(ClientDefaults, UseTheProductSocketAndBoundedCalls) {
  const ClientSettings defaults;
  EXPECT_EQ(defaults.socket_path, "/var/run/quorvel.sock");
  // Only positive timeouts are required here, not their exact values.
  EXPECT_GT(defaults.connect_timeout.count(), 0);
  EXPECT_GT(defaults.total_timeout.count(), 0);
}

}  // namespace
}  // namespace quorvel::service
