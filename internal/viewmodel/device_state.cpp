#include "internal/viewmodel/device_state.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string_view>

#include "internal/logs/recurring_failure.h"

namespace quorvel::viewmodel {
namespace {

using StatePtr = std::shared_ptr<const service::StateResponse>;

// Service types that are not resources.
constexpr std::array<std::string_view, 3> kSkipForResources = {"subnet_router", "subnet_routes", "exit_node"};

constexpr auto kMinimumAge = std::chrono::seconds(5);

bool IsResource(const service::Service& service) {
  return std::find(kSkipForResources.begin(), kSkipForResources.end(), service.Type) == kSkipForResources.end();
}

// Strictly more than 5 s newer, without overflowing on extreme times.
bool MuchNewer(service::Time received, service::Time held) {
  if (received <= held) return false;
  const auto gap = static_cast<std::uint64_t>(received.time_since_epoch().count()) -
                   static_cast<std::uint64_t>(held.time_since_epoch().count());
  return gap > static_cast<std::uint64_t>(std::chrono::nanoseconds(kMinimumAge).count());
}

// The services of all peers, sorted by name: pointers into `state`, which the holder keeps alive
// and never changes. Services of one name keep their peers' order.
std::vector<const service::Service*> SortedServices(const service::StateResponse& state) {
  std::vector<const service::Service*> services;
  for (const auto& peer : state.Peers) {
    for (const auto& service : peer.Services) services.push_back(&service);
  }
  std::stable_sort(services.begin(), services.end(),
                   [](const service::Service* a, const service::Service* b) { return a->Name < b->Name; });
  return services;
}

bool SameNamesAndTypes(const std::vector<const service::Service*>& held,
                       const std::vector<const service::Service*>& fresh) {
  return std::equal(
      held.begin(), held.end(), fresh.begin(), fresh.end(),
      [](const service::Service* a, const service::Service* b) { return a->Name == b->Name && a->Type == b->Type; });
}

// What is kept of a reply that did not become the held state: all but its lists (peers, interfaces
// and routes), so that two full device states are never held beside a third being read.
StatePtr Summary(const service::StateResponse& reply) {
  auto summary = std::make_shared<service::StateResponse>();
  summary->DeviceID = reply.DeviceID;
  summary->SelfIPv4 = reply.SelfIPv4;
  summary->SelfIPv6 = reply.SelfIPv6;
  summary->NetworkCIDRv4 = reply.NetworkCIDRv4;
  summary->NetworkCIDRv6 = reply.NetworkCIDRv6;
  summary->ResourcesCIDRv4 = reply.ResourcesCIDRv4;
  summary->ResourcesCIDRv6 = reply.ResourcesCIDRv6;
  summary->Key = reply.Key;
  summary->LastUpdatedAt = reply.LastUpdatedAt;
  summary->Profile = reply.Profile;
  return summary;
}

class deviceState final : public DeviceState {
 public:
  deviceState(logs::Logger& logger, service::QuorvelService& quorvel_service)
      : logger_(logger), quorvel_service_(quorvel_service) {}

  std::vector<service::Service> ExitNodes() const override {
    std::shared_lock lock(mu_);
    std::vector<service::Service> out;
    for (const service::Service* service : services_) {
      if (service->Type == "exit_node") out.push_back(*service);
    }
    return out;
  }

  std::vector<service::Service> Resources() const override {
    std::shared_lock lock(mu_);
    std::vector<service::Service> out;
    for (const service::Service* service : services_) {
      if (IsResource(*service)) out.push_back(*service);
    }
    return out;
  }

  std::map<std::string, service::Service> ResourcesByName() const override {
    std::shared_lock lock(mu_);
    std::map<std::string, service::Service> out;
    for (const service::Service* service : services_) {
      if (IsResource(*service)) out.insert_or_assign(service->Name, *service);
    }
    return out;
  }

  void SetForceUpdate(bool force) override { force_update_.store(force); }

  StatePtr State() const override {
    std::shared_lock lock(mu_);
    return data_;
  }

  Result<std::shared_ptr<const service::StateResponse>> LastReply() const override {
    std::shared_lock lock(mu_);
    return last_reply_;
  }

  Status Fetch(const FetchOptions& options) override;

 private:
  void StoreReply(Result<StatePtr> reply) {
    std::unique_lock lock(mu_);
    last_reply_ = std::move(reply);
  }

  // The held record itself, or what is kept of another one: the same summary object for as long
  // as the client hands back the same record.
  void StoreSummary(const StatePtr& received) {
    std::unique_lock lock(mu_);
    if (received == data_) {
      last_reply_ = received;
      return;
    }
    if (!summary_ || received != summarized_.lock()) {
      summary_ = Summary(*received);
      summarized_ = received;
    }
    last_reply_ = summary_;
  }

  std::optional<std::vector<const service::Service*>> Replacement(const StatePtr& received);
  void Store(StatePtr state, std::vector<const service::Service*> sorted) {
    std::unique_lock lock(mu_);
    data_ = std::move(state);
    services_ = std::move(sorted);
    compared_.reset();
    compared_with_ = nullptr;
  }

  logs::Logger& logger_;
  service::QuorvelService& quorvel_service_;
  std::atomic<bool> force_update_{false};
  mutable std::shared_mutex mu_;
  StatePtr data_;                                  // guarded by mu_
  std::vector<const service::Service*> services_;  // guarded by mu_; into *data_, sorted by name
  Result<StatePtr> last_reply_ = std::unexpected(Error("no state fetched yet"));  // guarded by mu_
  // A received record already compared with the held `compared_with_` and found to list the same
  // services; the client hands back this very object while the service's reply stays the same.
  // Not kept alive from here: only the client's cache decides how long it lives.
  std::weak_ptr<const service::StateResponse> compared_;    // guarded by mu_
  StatePtr compared_with_;                                  // guarded by mu_
  StatePtr summary_;                                        // guarded by mu_; of summarized_
  std::weak_ptr<const service::StateResponse> summarized_;  // guarded by mu_
  logs::RecurringFailure fetch_failure_{"failed to get state"};
};

// The sorted services to store with `received`, or nullopt when it does not replace the held
// record. An unchanged list stores nothing: the held record keeps its older time, so the next
// fetch compares again (unless it brings the very same record, which compares the same).
std::optional<std::vector<const service::Service*>> deviceState::Replacement(const StatePtr& received) {
  if (force_update_.load()) return SortedServices(*received);
  StatePtr held;
  {
    std::shared_lock lock(mu_);
    if (data_ && (received == data_ || (received == compared_.lock() && data_ == compared_with_))) return std::nullopt;
    held = data_;
  }
  if (!held) return SortedServices(*received);
  if (!MuchNewer(received->LastUpdatedAt, held->LastUpdatedAt)) return std::nullopt;
  auto sorted = SortedServices(*received);
  std::unique_lock lock(mu_);
  if (!SameNamesAndTypes(services_, sorted)) return sorted;
  compared_ = received;
  compared_with_ = data_;
  return std::nullopt;
}

Status deviceState::Fetch(const FetchOptions& options) {
  const FetchConfig config = NewFetchConfig(options);
  auto fetched = quorvel_service_.SharedState();
  if (!fetched) {
    StoreReply(std::unexpected(fetched.error()));
    fetch_failure_.Failed(logger_, fetched.error());
    Error error = Error::Wrap("failed to get state", fetched.error());
    config.OnError(error);
    config.OnCompleted();
    return std::unexpected(std::move(error));
  }
  fetch_failure_.Succeeded(logger_);
  StatePtr received = std::move(*fetched);
  if (auto sorted = Replacement(received)) {
    StoreReply(received);
    Store(std::move(received), std::move(*sorted));
    config.OnChange();
  } else {
    StoreSummary(received);
  }
  config.OnCompleted();
  return {};
}

}  // namespace

std::unique_ptr<DeviceState> NewDeviceState(logs::Logger& logger, service::QuorvelService& quorvel_service) {
  return std::make_unique<deviceState>(logger, quorvel_service);
}

}  // namespace quorvel::viewmodel
