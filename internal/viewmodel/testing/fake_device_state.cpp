/*
 * Implements the test DeviceState. The test sets a list of services, kept sorted by name, and the
 * readers split it under the mutex into exit nodes and everything else. Fetch counts the call,
 * copies the programmed behaviour under the lock and runs it unlocked with the caller's callbacks;
 * with nothing programmed it only reports completion. Free helpers build services for tests.
 */
#include "internal/viewmodel/testing/fake_device_state.h"

#include <algorithm>
#include <utility>

namespace quorvel::viewmodel::fakes {
namespace {

// Every type other than these three counts as a resource, including an empty or unknown type.
bool IsResource(const service::Service& service) {
  return service.Type != "subnet_router" && service.Type != "subnet_routes" && service.Type != "exit_node";
}

}  // namespace

std::vector<service::Service> FakeDeviceState::ExitNodes() const {
  std::lock_guard lock(mu_);
  std::vector<service::Service> out;
  for (const auto& service : services_) {
    if (service.Type == "exit_node") out.push_back(service);
  }
  return out;
}

Status FakeDeviceState::Fetch(const FetchOptions& options) {
  FakeDeviceState::FetchBehaviour fetch;
  {
    std::lock_guard lock(mu_);
    ++fetch_calls_;
    fetch = fetch_;
  }
  const FetchConfig callbacks = NewFetchConfig(options);
  if (fetch) return fetch(callbacks);
  callbacks.OnCompleted();
  return {};
}

std::vector<service::Service> FakeDeviceState::Resources() const {
  std::lock_guard lock(mu_);
  std::vector<service::Service> out;
  for (const auto& service : services_) {
    if (IsResource(service)) out.push_back(service);
  }
  return out;
}

std::map<std::string, service::Service> FakeDeviceState::ResourcesByName() const {
  std::map<std::string, service::Service> out;
  // Resources() takes the lock itself, so this method must not hold it. For duplicate names the
  // service set last wins, because the stable sort keeps equal names in the caller's order.
  for (auto& service : Resources()) out.insert_or_assign(service.Name, std::move(service));
  return out;
}

void FakeDeviceState::SetForceUpdate(bool force) {
  std::lock_guard lock(mu_);
  force_ = force;
}

std::shared_ptr<const service::StateResponse> FakeDeviceState::State() const {
  std::lock_guard lock(mu_);
  return state_;
}

Result<std::shared_ptr<const service::StateResponse>> FakeDeviceState::LastReply() const {
  std::lock_guard lock(mu_);
  // Before any SetState, or after SetState(nullptr), this is an error rather than a null pointer.
  if (!state_) return std::unexpected(Error("no state fetched yet"));
  return state_;
}

void FakeDeviceState::SetServices(std::vector<service::Service> services) {
  // Sorting happens before the lock is taken, so the lock covers only the move.
  std::stable_sort(services.begin(), services.end(),
                   [](const service::Service& a, const service::Service& b) { return a.Name < b.Name; });
  std::lock_guard lock(mu_);
  services_ = std::move(services);
}

void FakeDeviceState::SetState(std::shared_ptr<const service::StateResponse> state) {
  std::lock_guard lock(mu_);
  state_ = std::move(state);
}

void FakeDeviceState::OnFetch(FakeDeviceState::FetchBehaviour fetch) {
  std::lock_guard lock(mu_);
  fetch_ = std::move(fetch);
}

int FakeDeviceState::FetchCalls() const {
  std::lock_guard lock(mu_);
  return fetch_calls_;
}

bool FakeDeviceState::ForceUpdate() const {
  std::lock_guard lock(mu_);
  return force_;
}

service::Service Resource(std::string name, std::string type) {
  service::Service service;
  service.Name = std::move(name);
  service.Type = std::move(type);
  return service;
}

service::Service ExitNode(std::string name, std::string countryCode) {
  service::Service service;
  service.Name = std::move(name);
  service.Type = "exit_node";
  // An empty country code leaves the node with no public address at all.
  if (!countryCode.empty()) {
    service::PublicIP ip;
    ip.IPAddress = "203.0.113.7";
    ip.Type = "ipv4";
    ip.Metadata.CountryCode = std::move(countryCode);
    service.PublicIPs.push_back(std::move(ip));
  }
  return service;
}

}  // namespace quorvel::viewmodel::fakes
