// Cost of reading the service's device state: decoding replies of growing size, and one device
// state refresh against the simulated service when nothing changed.

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cstdio>

#include "bench/benchmark_main.h"
#include "internal/service/json_codec.h"
#include "internal/service/quorvel_service_impl.h"
#include "internal/logs/recording_logger.h"
#include "internal/viewmodel/device_state.h"
#include "tools/sim-service/scenario.h"
#include "tools/sim-service/sim_process.h"

namespace {

using namespace quorvel;

std::string StateJson(std::size_t services) {
  simservice::Scenario scenario;
  simservice::AddGeneratedServices(scenario, services);
  service::StateResponse state;
  state.DeviceID = "bench-device";
  state.Peers = scenario.peers;
  state.LastUpdatedAt = service::Time(std::chrono::sys_days(std::chrono::year(2026) / 1 / 1));
  return service::EncodeJson(state);
}

void BM_DecodeStateResponse(benchmark::State& bench) {
  const std::string body = StateJson(static_cast<std::size_t>(bench.range(0)));
  for (auto _ : bench) {
    auto state = service::DecodeJson<service::StateResponse>(body);
    if (!state) bench.SkipWithError(state.error().Message().c_str());
    benchmark::DoNotOptimize(state);
  }
  bench.SetBytesProcessed(static_cast<std::int64_t>(bench.iterations() * body.size()));
  bench.counters["body_bytes"] = static_cast<double>(body.size());
}
BENCHMARK(BM_DecodeStateResponse)->Arg(10)->Arg(1000)->Arg(3000)->Arg(10000)->Unit(benchmark::kMicrosecond);

// The worst reply under the 64 MiB cap: a list of empty objects, which would decode into the most
// bytes per byte of reply; it must fail at its budget. peak_rss_mb is the process's peak so far:
// run each size alone (--benchmark_filter=Hostile/12) to read it as that decode's.
void BM_DecodeHostileBody(benchmark::State& bench) {
  const auto bytes = static_cast<std::size_t>(bench.range(0)) << 20;
  std::string body = R"({"peers":[)";
  body.reserve(bytes + 8);
  while (body.size() + 7 < bytes) body += "{},";
  body += "{}]}";
  for (auto _ : bench) {
    auto state = service::DecodeJson<service::StateResponse>(body);
    if (state) bench.SkipWithError("a body of empty objects decoded");
  }
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  bench.counters["peak_rss_mb"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
}
BENCHMARK(BM_DecodeHostileBody)->Arg(12)->Arg(64)->Iterations(1)->Unit(benchmark::kMillisecond);

// A refresh pass as the tray's loop makes it: GET /state over the socket, decode, sort, compare.
void BM_DeviceStateFetchUnchanged(benchmark::State& bench) {
  auto sim = simservice::SimProcess::Start(SIM_SERVICE_BINARY, {"--services", "1000"});
  if (!sim) {
    bench.SkipWithError(sim.error().Message().c_str());
    return;
  }
  service::QuorvelServiceImpl client((*sim)->SocketPath());
  logs::RecordingLogger logger;
  auto device = viewmodel::NewDeviceState(logger, client);
  if (!device->Fetch().has_value()) bench.SkipWithError("first fetch failed");
  int changes = 0;
  for (auto _ : bench) {
    if (!device->Fetch({viewmodel::OnChange([&] { ++changes; })}).has_value()) bench.SkipWithError("fetch failed");
  }
  bench.counters["listed"] = static_cast<double>(device->Resources().size() + device->ExitNodes().size());
  bench.counters["changes"] = changes;
}
BENCHMARK(BM_DeviceStateFetchUnchanged)->Unit(benchmark::kMicrosecond);

// The comparison path: each reply is more than 5 s newer with the same names and types.
class SameServicesNewer : public service::QuorvelService {
 public:
  explicit SameServicesNewer(service::StateResponse state) : state_(std::move(state)) {}
  Result<service::StateResponse> State() override {
    state_.LastUpdatedAt += std::chrono::seconds(6);
    return state_;
  }
  Result<service::OrgsResponse> Orgs() override { return Fail("unused"); }
  Result<service::OrgDetails> GetOrgDetails() override { return Fail("unused"); }
  Result<service::ExitNodeResponse> GetExitNode() override { return Fail("unused"); }
  Result<service::KeyExpiryResponse> GetKeyExpiry() override { return Fail("unused"); }
  Status AddOrg(const service::PayloadRegisterDevice&) override { return Fail("unused"); }
  Result<service::ExitNodesResponse> GetExitNodes() override { return Fail("unused"); }
  Status LogOutOrg(const service::PayloadOrg&) override { return Fail("unused"); }
  Status MigrateState(const service::PayloadOrg&) override { return Fail("unused"); }
  Result<service::ProfileResponse> Profile() override { return Fail("unused"); }
  Status ReAuthKey(const service::PayloadRegisterDevice&) override { return Fail("unused"); }
  Status RegisterDevice(const service::PayloadRegisterDevice&) override { return Fail("unused"); }
  Status SetClientToken(const std::string&) override { return Fail("unused"); }
  Status SetExitNode(const std::string&) override { return Fail("unused"); }
  Status SwitchOrg(const service::PayloadOrg&) override { return Fail("unused"); }
  Status UpdateVPNStatus(const service::PayloadServiceStatus&) override { return Fail("unused"); }
  Result<service::VersionResponse> Version() override { return Fail("unused"); }
  Result<bool> VpnStatus() override { return Fail("unused"); }

 private:
  service::StateResponse state_;
};

void BM_DeviceStateCompareUnchanged(benchmark::State& bench) {
  SameServicesNewer service(service::DecodeJson<service::StateResponse>(StateJson(1000)).value());
  logs::RecordingLogger logger;
  auto device = viewmodel::NewDeviceState(logger, service);
  (void)device->Fetch();
  for (auto _ : bench) benchmark::DoNotOptimize(device->Fetch());
}
BENCHMARK(BM_DeviceStateCompareUnchanged)->Unit(benchmark::kMicrosecond);

}  // namespace

QUORVEL_BENCHMARK_MAIN()
