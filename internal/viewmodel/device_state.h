#pragma once

// The last device state the service reported, with all its peers' services in one list sorted by
// name. A fetch replaces the held state only when the services really changed, so menus are not
// rebuilt every few seconds for nothing. Safe to use from any thread.

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "internal/logs/logger.h"
#include "internal/service/quorvel_service.h"
#include "internal/service/records.h"
#include "internal/viewmodel/state/fetch_option.h"
#include "lib/errors/error.h"

namespace quorvel::viewmodel {

class DeviceState {
 public:
  virtual ~DeviceState() = default;

  // The held services of type "exit_node", by name.
  virtual std::vector<service::Service> ExitNodes() const = 0;
  // Asks the service for the device state. The held state is replaced (and OnChange runs) on the
  // first fetch, while the force flag is set, or when the new state is more than 5 s newer than
  // the held one and its list of service names and types differs.
  virtual Status Fetch(const FetchOptions& options = {}) = 0;
  // The held services that are resources (not exit nodes or subnet routers), by name.
  virtual std::vector<service::Service> Resources() const = 0;
  // The same services as Resources, keyed by name; of two with one name the later one wins.
  virtual std::map<std::string, service::Service> ResourcesByName() const = 0;
  // While set, every fetch replaces the held state. The caller that sets it clears it.
  virtual void SetForceUpdate(bool force) = 0;
  // The held state record, nullptr before the first successful fetch. Never changed once held.
  virtual std::shared_ptr<const service::StateResponse> State() const = 0;
  // What the last fetch got, whether or not it replaced the held state: the service's reply, or
  // the service's error (an error too before the first fetch). Lets a caller that just fetched
  // read the state without asking the service again. A reply that did not replace the held state
  // comes without its lists (peers, interfaces and routes): only one full state is held.
  virtual Result<std::shared_ptr<const service::StateResponse>> LastReply() const = 0;
};

// The logger and the service must outlive the returned state.
std::unique_ptr<DeviceState> NewDeviceState(logs::Logger& logger, service::QuorvelService& quorvel_service);

}  // namespace quorvel::viewmodel
