/*
 * Tests of the device view state, first against a scripted fake service and then against the real
 * client over a Unix socket served by a test HTTP server. Each fetch is judged by the callbacks it
 * ran, recorded in order as "change", "error" and "completed", and by what State, LastReply and
 * the service lists show afterwards. The cases cover the first store, the rule of more than 5 s
 * plus a different list of names and types, the force flag, sorting and exact type filtering,
 * failures and their throttled logging, callbacks that read back, and concurrent fetches.
 */
#include "internal/viewmodel/device_state.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "internal/logs/recording_logger.h"
#include "internal/service/quorvel_service_impl.h"
#include "internal/service/testing/fake_quorvel_service.h"
#include "internal/viewmodel/testing/callback_log.h"
#include "lib/testhttp/server.h"
#include "lib/testsupport/temp_dir.h"

namespace quorvel::viewmodel {
namespace {

using namespace std::chrono_literals;
using fakes::CallbackLog;
using Calls = std::vector<std::string>;

// A fixed reference time: every case is written as an offset from it, so the gaps between records
// are exact to the nanosecond.
const service::Time kStart = service::Time(std::chrono::sys_days(std::chrono::year(2026) / 6 / 1));

// Only name, type and IPv4 address are set; the comparison reads names and types alone, so the
// address serves as a marker that shows which record a reader got.
service::Service Svc(std::string name, std::string type, std::string address = "") {
  service::Service s;
  s.Name = std::move(name);
  s.Type = std::move(type);
  s.IPv4Address = std::move(address);
  return s;
}

// One peer per list of services.
service::StateResponse Reply(service::Time updated, std::vector<std::vector<service::Service>> peers) {
  service::StateResponse state;
  state.LastUpdatedAt = updated;
  // Each inner list becomes a new peer; an empty outer list gives a state with no peers at all.
  for (auto& services : peers) state.Peers.emplace_back().Services = std::move(services);
  return state;
}

std::vector<std::string> Names(const std::vector<service::Service>& services) {
  std::vector<std::string> names;
  for (const auto& s : services) names.push_back(s.Name);
  return names;
}

class DeviceStateTest : public ::testing::Test {
 protected:
  DeviceStateTest() : state_(NewDeviceState(logger_, service_)) {}

  // The reply is captured by copy, so the fake can hand it out after this call's argument is gone;
  // the fetch must succeed, and the callbacks it ran come back in order.
  Calls Fetch(service::StateResponse reply) {
    service_.state = [reply] { return reply; };
    CallbackLog log;
    EXPECT_TRUE(state_->Fetch(log.Options()).has_value());
    return log.calls;
  }

  logs::RecordingLogger logger_;
  service::fakes::FakeQuorvelService service_;
  std::unique_ptr<DeviceState> state_;
};

// OnChange runs only when the held state is replaced, and always before OnCompleted.
const Calls kChanged = {"change", "completed"};
const Calls kUnchanged = {"completed"};

TEST_F(DeviceStateTest, EmptyUntilTheFirstFetchWhichAlwaysStores) {
  EXPECT_EQ(state_->State(), nullptr);
  EXPECT_TRUE(state_->Resources().empty());
  EXPECT_TRUE(state_->ExitNodes().empty());
  EXPECT_TRUE(state_->ResourcesByName().empty());
  EXPECT_EQ(Fetch(Reply(kStart, {})), kChanged);
  ASSERT_NE(state_->State(), nullptr);
  EXPECT_EQ(state_->State()->LastUpdatedAt, kStart);
}

// MuchNewer needs a gap strictly above 5,000,000,000 ns: exactly 5 s is kept and 5 s + 1 ns is
// not; an older record is rejected before the subtraction; a change of addresses alone never
// counts, however newer the record is.
TEST_F(DeviceStateTest, ReplacesOnlyWhenMoreThanFiveSecondsNewerAndNamesOrTypesDiffer) {
  const std::vector<service::Service> base = {Svc("a", "ssh", "10.0.0.1"), Svc("b", "http")};
  const struct {
    const char* what;
    std::chrono::nanoseconds newer;
    std::vector<service::Service> services;
    bool change;
  } cases[] = {
      {"exactly 5 s newer, a type changed", 5s, {Svc("a", "ssh"), Svc("b", "https")}, false},
      {"5.000000001 s newer, a type changed", 5s + 1ns, {Svc("a", "ssh"), Svc("b", "https")}, true},
      {"5.000000001 s newer, a name changed", 5s + 1ns, {Svc("a", "ssh"), Svc("c", "http")}, true},
      {"10 s newer, only addresses changed", 10s, {Svc("a", "ssh", "10.9.9.9"), Svc("b", "http")}, false},
      {"3 s newer, a service added", 3s, {Svc("a", "ssh"), Svc("b", "http"), Svc("c", "tcp")}, false},
      {"older, a service added", -60s, {Svc("a", "ssh"), Svc("b", "http"), Svc("c", "tcp")}, false},
      {"6 s newer, a service removed", 6s, {Svc("a", "ssh")}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh state for each case, so every case compares against the base record at kStart and
    // not against an earlier case's record.
    state_ = NewDeviceState(logger_, service_);
    ASSERT_EQ(Fetch(Reply(kStart, {base})), kChanged);
    EXPECT_EQ(Fetch(Reply(kStart + c.newer, {c.services})), c.change ? kChanged : kUnchanged);
    EXPECT_EQ(state_->State()->LastUpdatedAt, c.change ? kStart + c.newer : kStart);
    EXPECT_EQ(state_->Resources().size(), c.change ? c.services.size() : base.size());
    if (!c.change) {
      // The base record is still held, so its first resource keeps its address and not the one
      // from the received record.
      EXPECT_EQ(state_->Resources().at(0).IPv4Address, "10.0.0.1");
    }
  }
}

TEST_F(DeviceStateTest, AnUnchangedListKeepsTheOlderRecordSoLaterFetchesCompareAgain) {
  ASSERT_EQ(Fetch(Reply(kStart, {{Svc("a", "ssh")}})), kChanged);
  // At 3 s the extra service is ignored and nothing is stored, so the record from kStart stays the
  // point of comparison.
  EXPECT_EQ(Fetch(Reply(kStart + 3s, {{Svc("a", "ssh"), Svc("b", "ssh")}})), kUnchanged);
  // Still compared against the held record from kStart, so 6 s later the addition shows.
  EXPECT_EQ(Fetch(Reply(kStart + 6s, {{Svc("a", "ssh"), Svc("b", "ssh")}})), kChanged);
  EXPECT_EQ(Names(state_->Resources()), (std::vector<std::string>{"a", "b"}));
}

TEST_F(DeviceStateTest, ForceFlagStoresEveryFetchUntilCleared) {
  ASSERT_EQ(Fetch(Reply(kStart, {{Svc("a", "ssh", "1")}})), kChanged);
  state_->SetForceUpdate(true);
  EXPECT_EQ(Fetch(Reply(kStart, {{Svc("a", "ssh", "2")}})), kChanged);
  // An hour older is still stored, because the force check comes before any time comparison.
  EXPECT_EQ(Fetch(Reply(kStart - 1h, {{Svc("a", "ssh", "3")}})), kChanged);
  EXPECT_EQ(state_->Resources().at(0).IPv4Address, "3");
  state_->SetForceUpdate(false);
  // The held record is now an hour older, so the time rule passes; the fetch is unchanged only
  // because names and types match.
  EXPECT_EQ(Fetch(Reply(kStart, {{Svc("a", "ssh", "4")}})), kUnchanged);
}

// Names compare byte by byte, so "B" and "Odd" sort before "a"; types must match exactly, so
// "Exit_Node" counts as a resource, while both subnet types and exit_node are left out of
// resources.
TEST_F(DeviceStateTest, ServicesAreSortedAcrossPeersAndFilteredByExactType) {
  ASSERT_EQ(Fetch(Reply(kStart, {{Svc("b", "ssh"), Svc("exit-z", "exit_node"), Svc("lan", "subnet_router")},
                                 {Svc("a", "database"), Svc("exit-m", "exit_node"), Svc("routes", "subnet_routes"),
                                  Svc("Odd", "Exit_Node"), Svc("B", "tcp")}})),
            kChanged);
  EXPECT_EQ(Names(state_->Resources()), (std::vector<std::string>{"B", "Odd", "a", "b"}));
  EXPECT_EQ(Names(state_->ExitNodes()), (std::vector<std::string>{"exit-m", "exit-z"}));
  const auto by_name = state_->ResourcesByName();
  EXPECT_EQ(by_name.size(), 4u);
  EXPECT_FALSE(by_name.contains("lan"));
  EXPECT_FALSE(by_name.contains("exit-z"));
  EXPECT_EQ(by_name.at("Odd").Type, "Exit_Node");
}

// The stable sort keeps the peers' order for equal names, and insert_or_assign lets the second
// peer's "db" overwrite the first.
TEST_F(DeviceStateTest, ResourcesByNameKeepsTheLaterOfTwoWithOneName) {
  ASSERT_EQ(Fetch(Reply(kStart, {{Svc("db", "database", "first")}, {Svc("db", "database", "second")}})), kChanged);
  EXPECT_EQ(state_->Resources().size(), 2u);
  EXPECT_EQ(state_->ResourcesByName().at("db").IPv4Address, "second");
}

TEST_F(DeviceStateTest, AFailedFetchKeepsTheHeldState) {
  ASSERT_EQ(Fetch(Reply(kStart, {{Svc("a", "ssh")}})), kChanged);
  const auto held = state_->State();
  service_.state = [] { return Fail("failed to execute http request: connection refused"); };
  CallbackLog log;
  const Status result = state_->Fetch(log.Options());
  ASSERT_FALSE(result.has_value());
  // The returned status wraps the service's error with "failed to get state: ", while LastReply
  // below keeps the service's own message unwrapped.
  EXPECT_EQ(result.error().Message(), "failed to get state: failed to execute http request: connection refused");
  EXPECT_EQ(log.calls, (Calls{"error", "completed"}));
  EXPECT_EQ(state_->State(), held);
  ASSERT_FALSE(state_->LastReply());
  EXPECT_EQ(state_->LastReply().error().Message(), "failed to execute http request: connection refused");
  EXPECT_EQ(Names(state_->Resources()), (std::vector<std::string>{"a"}));
  EXPECT_TRUE(logger_.Contains("failed to get state"));
}

// A fault that lasts (the service down, a broken reply on every pass) is one line, then a count now
// and then, then one line when it clears: not a line every five seconds into a log never rotated.
TEST_F(DeviceStateTest, AFailureRepeatedEveryPassIsLoggedOnceThenCountedThenRecovered) {
  service_.state = [] { return Fail("failed to decode response body: value: not JSON"); };
  for (int pass = 0; pass < 100; ++pass) EXPECT_FALSE(state_->Fetch().has_value());
  service_.state = [] { return Reply(kStart, {{Svc("a", "ssh")}}); };
  for (int pass = 0; pass < 3; ++pass) EXPECT_TRUE(state_->Fetch().has_value());

  // Expected: one line for the first failure, lines at the 10th and the 100th failure with the
  // running count, and one Info line on the first success; the two successes after it log nothing.
  const auto entries = logger_.Entries();
  std::vector<std::string> lines;
  for (const auto& e : entries) lines.push_back(e.message + " " + e.fields);
  const std::string error = R"("error":"failed to decode response body: value: not JSON")";
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "failed to get state {" + error + "}",
                       "failed to get state {" + error + R"(,"repeated":10})",
                       "failed to get state {" + error + R"(,"repeated":100})",
                       R"(failed to get state: recovered {"failures":100})",
                   }));
  EXPECT_EQ(entries.back().level, logs::Level::Info);
}

// Fetch releases its lock before any callback runs; OnChange here takes the shared lock through
// Resources and would block forever if the unique lock from the store were still held.
TEST_F(DeviceStateTest, CallbacksMayReadTheStateWithoutDeadlock) {
  service_.state = [] { return Reply(kStart, {{Svc("a", "ssh")}}); };
  std::size_t seen = 0;
  ASSERT_TRUE(state_
                  ->Fetch({OnChange([&] { seen = state_->Resources().size(); }),
                           OnCompleted([&] { state_->SetForceUpdate(false); })})
                  .has_value());
  EXPECT_EQ(seen, 1u);
}

TEST_F(DeviceStateTest, ConcurrentFetchesAndReadersSeeWholeRecords) {
  std::atomic<int> tick{0};
  service_.state = [&] {
    // Each call gets its own n, so the replies are 6 s apart and their service count cycles from 1
    // to 5; with three fetching threads they may arrive out of order, and the older ones are then
    // dropped.
    const int n = ++tick;
    std::vector<service::Service> services;
    for (int i = 0; i < n % 5 + 1; ++i) services.push_back(Svc("s" + std::to_string(i), "ssh"));
    return Reply(kStart + std::chrono::seconds(6 * n), {services});
  };
  std::vector<std::thread> threads;
  for (int t = 0; t < 3; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 50; ++i) EXPECT_TRUE(state_->Fetch().has_value());
    });
  }
  threads.emplace_back([&] {
    for (int i = 0; i < 200; ++i) {
      const auto held = state_->State();
      (void)state_->Resources();
      if (held) {
        // Every reply has exactly one peer, so an empty list here would mean a reader saw a
        // summary or a half-built record.
        EXPECT_FALSE(held->Peers.empty());
      }
    }
  });
  for (auto& t : threads) t.join();
  const auto held = state_->State();
  // All services are "ssh", so the resource count matches the held peer's list only if the sorted
  // pointers and the record were swapped together.
  EXPECT_EQ(state_->Resources().size(), held->Peers.at(0).Services.size());
}

// The real client over a socket: a reply with the same bytes comes back as the same record, so the
// view state neither compares nor calls OnChange (the menu is left alone); changed bytes still go
// through the comparison and render when the services changed.
class DeviceStateOverSocket : public ::testing::Test {
 protected:
  // The client reaches the server through a socket file in a temporary directory.
  DeviceStateOverSocket() {
    server_ = testhttp::Server::ListenUnix(dir_ / "service.sock").value();
    client_ = std::make_unique<service::QuorvelServiceImpl>(server_->SocketPath());
    state_ = NewDeviceState(logger_, *client_);
  }
  // Stops the server before any member is destroyed, ahead of the client and the view state.
  ~DeviceStateOverSocket() override { server_.reset(); }

  Calls FetchReply(const std::string& body) {
    server_->SetReply("GET", "/state", testhttp::Reply::With(200, body));
    CallbackLog log;
    // The message recorded by OnError is printed if the fetch fails.
    EXPECT_TRUE(state_->Fetch(log.Options()).has_value()) << log.error;
    return log.calls;
  }

  // One peer holding the given services, with the time and IPv4 address given.
  static std::string Body(const char* updated, const char* address, const char* services) {
    return std::string(R"({"self_ip_v4":")") + address + R"(","last_updated_at":")" + updated +
           R"(","peers":[{"services":[)" + services + "]}]}";
  }

  test::TempDir dir_;
  std::unique_ptr<testhttp::Server> server_;
  std::unique_ptr<service::QuorvelServiceImpl> client_;
  logs::RecordingLogger logger_;
  std::unique_ptr<DeviceState> state_;
};

TEST_F(DeviceStateOverSocket, IdenticalBytesLeaveEverythingAloneChangedBytesStillRender) {
  const char* one = R"({"name":"a","type":"ssh"})";
  const char* two = R"({"name":"a","type":"ssh"},{"name":"b","type":"http"})";
  const std::string first = Body("2026-06-01T00:00:00Z", "100.64.0.1", one);
  const std::string newerSameServices = Body("2026-06-01T00:00:10Z", "100.64.0.2", one);
  const std::string serviceAdded = Body("2026-06-01T00:00:20Z", "100.64.0.3", two);

  ASSERT_EQ(FetchReply(first), kChanged);
  const auto held = state_->State();
  // The same bytes give back the held record itself, so Replacement returns at once and LastReply
  // points to the held state.
  EXPECT_EQ(FetchReply(first), kUnchanged);
  EXPECT_EQ(state_->State(), held);
  EXPECT_EQ(state_->LastReply().value(), held);

  // Newer bytes with the same names and types: compared, not stored; the pass still sees them.
  EXPECT_EQ(FetchReply(newerSameServices), kUnchanged);
  EXPECT_EQ(state_->State(), held);
  // 10 s newer but with the same names and types: nothing is stored, and LastReply holds a summary
  // of the reply without its lists.
  const auto received = state_->LastReply().value();
  ASSERT_NE(received, held);
  EXPECT_EQ(received->SelfIPv4, "100.64.0.2");
  EXPECT_EQ(received->LastUpdatedAt, held->LastUpdatedAt + std::chrono::seconds(10));
  EXPECT_TRUE(received->Peers.empty()) << "only the held state is kept whole";
  EXPECT_EQ(FetchReply(newerSameServices), kUnchanged);
  // The client hands back the same record, so it matches the one already compared, and
  // StoreSummary reuses the very same summary object.
  EXPECT_EQ(state_->LastReply().value(), received);

  // 20 s after the held record, with a service added: replaced.
  EXPECT_EQ(FetchReply(serviceAdded), kChanged);
  EXPECT_EQ(Names(state_->Resources()), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(state_->State()->SelfIPv4, "100.64.0.3");

  // A forced fetch renders even when the bytes are the ones held.
  state_->SetForceUpdate(true);
  EXPECT_EQ(FetchReply(serviceAdded), kChanged);
  // Two fetches each of first, newerSameServices and serviceAdded: none was answered without a
  // request.
  EXPECT_EQ(server_->Requests().size(), 6u);  // every fetch asked the service
}

}  // namespace
}  // namespace quorvel::viewmodel
