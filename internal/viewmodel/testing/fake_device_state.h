#pragma once

// A DeviceState for tests: the test sets the services; they are sorted and split into resources
// and exit nodes by the same rules as the real state. Safe from several threads.

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "internal/viewmodel/device_state.h"

namespace quorvel::viewmodel::fakes {

class FakeDeviceState final : public DeviceState {
 public:
  // What one fetch does; it gets the fetch's callbacks. Unset: OnCompleted only, success.
  using FetchBehaviour = std::function<Status(const FetchConfig& callbacks)>;

  std::vector<service::Service> ExitNodes() const override;
  Status Fetch(const FetchOptions& options = {}) override;
  std::vector<service::Service> Resources() const override;
  std::map<std::string, service::Service> ResourcesByName() const override;
  void SetForceUpdate(bool force) override;
  std::shared_ptr<const service::StateResponse> State() const override;
  // The state set by SetState, as if the last fetch had read it.
  Result<std::shared_ptr<const service::StateResponse>> LastReply() const override;

  // Replaces every held service (resources and exit nodes alike), as a fetch that found a change.
  void SetServices(std::vector<service::Service> services);
  // Sets the held record and the last received one, as a fetch that stored it.
  void SetState(std::shared_ptr<const service::StateResponse> state);
  // Sets only the last received record, as a fetch that found no change.
  void OnFetch(FetchBehaviour fetch);
  int FetchCalls() const;
  bool ForceUpdate() const;

 private:
  mutable std::mutex mu_;
  std::vector<service::Service> services_;  // sorted by name
  std::shared_ptr<const service::StateResponse> state_;
  FetchBehaviour fetch_;
  int fetch_calls_ = 0;
  bool force_ = false;
};

// Shorthands for building services in tests.
service::Service Resource(std::string name, std::string type);
service::Service ExitNode(std::string name, std::string countryCode);

}  // namespace quorvel::viewmodel::fakes
