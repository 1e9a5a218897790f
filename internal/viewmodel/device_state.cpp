#include "internal/viewmodel/device_state.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <shared_mutex>
#include <string_view>

namespace quorvel::viewmodel {
namespace {

// Service types that are not resources.
constexpr std::array<std::string_view, 3> kSkipForResources = {"subnet_router", "subnet_routes", "exit_node"};

constexpr auto kMinimumAge = std::chrono::seconds(5);

bool IsResource(const api::Service& service) {
  return std::find(kSkipForResources.begin(), kSkipForResources.end(), service.Type) == kSkipForResources.end();
}

// Strictly more than 5 s newer, without overflowing on extreme times.
bool MuchNewer(api::Time received, api::Time held) {
  if (received <= held) return false;
  const auto gap = static_cast<std::uint64_t>(received.time_since_epoch().count()) -
                   static_cast<std::uint64_t>(held.time_since_epoch().count());
  return gap > static_cast<std::uint64_t>(std::chrono::nanoseconds(kMinimumAge).count());
}

// The services of all peers, sorted by name; pointers into `state`, so nothing is copied until a
// change has to be stored. Services of one name keep their peers' order.
std::vector<const api::Service*> SortedServices(const api::StateResponse& state) {
  std::vector<const api::Service*> services;
  for (const auto& peer : state.Peers) {
    for (const auto& service : peer.Services) services.push_back(&service);
  }
  std::stable_sort(services.begin(), services.end(),
                   [](const api::Service* a, const api::Service* b) { return a->Name < b->Name; });
  return services;
}

class deviceState final : public DeviceState {
 public:
  deviceState(logs::Logger& logger, api::QuorvelService& quorvel_service)
      : logger_(logger), quorvelService_(quorvel_service) {}

  std::vector<api::Service> ExitNodes() const override {
    std::shared_lock lock(mu_);
    std::vector<api::Service> out;
    for (const auto& service : services_) {
      if (service.Type == "exit_node") out.push_back(service);
    }
    return out;
  }

  std::vector<api::Service> Resources() const override {
    std::shared_lock lock(mu_);
    std::vector<api::Service> out;
    for (const auto& service : services_) {
      if (IsResource(service)) out.push_back(service);
    }
    return out;
  }

  std::map<std::string, api::Service> ResourcesByName() const override {
    std::shared_lock lock(mu_);
    std::map<std::string, api::Service> out;
    for (const auto& service : services_) {
      if (IsResource(service)) out.insert_or_assign(service.Name, service);
    }
    return out;
  }

  void SetForceUpdate(bool force) override { forceUpdate_.store(force); }

  std::shared_ptr<const api::StateResponse> State() const override {
    std::shared_lock lock(mu_);
    return data_;
  }

  Result<std::shared_ptr<const api::StateResponse>> LastReply() const override {
    std::shared_lock lock(mu_);
    return lastReply_;
  }

  Status Fetch(const FetchOptions& options) override;

 private:
  void StoreReply(Result<std::shared_ptr<const api::StateResponse>> reply) {
    std::unique_lock lock(mu_);
    lastReply_ = std::move(reply);
  }

  bool SameNamesAndTypes(const std::vector<const api::Service*>& received) const {
    std::shared_lock lock(mu_);
    return std::equal(services_.begin(), services_.end(), received.begin(), received.end(),
                      [](const api::Service& held, const api::Service* fresh) {
                        return held.Name == fresh->Name && held.Type == fresh->Type;
                      });
  }

  void Store(std::shared_ptr<const api::StateResponse> state, const std::vector<const api::Service*>& sorted) {
    std::vector<api::Service> services;
    services.reserve(sorted.size());
    for (const api::Service* service : sorted) services.push_back(*service);
    std::unique_lock lock(mu_);
    data_ = std::move(state);
    services_ = std::move(services);
  }

  logs::Logger& logger_;
  api::QuorvelService& quorvelService_;
  std::atomic<bool> forceUpdate_{false};
  mutable std::shared_mutex mu_;
  std::shared_ptr<const api::StateResponse> data_;  // guarded by mu_
  std::vector<api::Service> services_;              // guarded by mu_, sorted by name
  Result<std::shared_ptr<const api::StateResponse>> lastReply_ =
      std::unexpected(Error("no state fetched yet"));  // guarded by mu_
};

Status deviceState::Fetch(const FetchOptions& options) {
  const FetchConfig config = NewFetchConfig(options);
  auto fetched = quorvelService_.State();
  if (!fetched) {
    StoreReply(std::unexpected(fetched.error()));
    logger_.Error("failed to get state", {logs::Err(fetched.error())});
    Error error = Error::Wrap("failed to get state", fetched.error());
    config.OnError(error);
    config.OnCompleted();
    return std::unexpected(std::move(error));
  }
  auto received = std::make_shared<const api::StateResponse>(std::move(*fetched));
  StoreReply(received);
  const auto sorted = SortedServices(*received);

  const auto held = State();
  bool changed = false;
  if (!held || forceUpdate_.load()) {
    changed = true;
  } else if (MuchNewer(received->LastUpdatedAt, held->LastUpdatedAt)) {
    // An unchanged list stores nothing: the held record keeps its older time, so the next fetch
    // compares again.
    changed = !SameNamesAndTypes(sorted);
  }
  if (changed) {
    Store(std::move(received), sorted);
    config.OnChange();
  }
  config.OnCompleted();
  return {};
}

}  // namespace

std::unique_ptr<DeviceState> NewDeviceState(logs::Logger& logger, api::QuorvelService& quorvel_service) {
  return std::make_unique<deviceState>(logger, quorvel_service);
}

}  // namespace quorvel::viewmodel
