#pragma once

// The simulated background service's behaviour, without the transport: one request in, one reply
// out, with state that later requests see (VPN on/off, exit node, organizations, key expiry).
// Thread-safe.

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include "tools/sim-service/scenario.h"

namespace quorvel::simservice {

struct SimReply {
  int status = 200;
  std::string body;  // JSON, or empty
};

using WallClock = std::function<std::chrono::system_clock::time_point()>;

class SimService {
 public:
  explicit SimService(Scenario scenario, WallClock clock = {});

  SimReply Handle(std::string_view method, std::string_view path, std::string_view body);

  // Replaces the scenario (for a reload) and marks the state as updated now.
  void Reload(Scenario scenario);

 private:
  using Time = service::Time;
  Time Now() const;
  void Touch();  // the device state changed: bump last_updated_at
  const Organization* CurrentOrg() const;
  service::StateResponse BuildState() const;
  bool IsExitNode(const std::string& name) const;

  SimReply GetKeyExpiry() const;
  SimReply AddOrg(std::string_view body);
  SimReply LogOutOrg(std::string_view body);
  SimReply SwitchOrg(std::string_view body);
  SimReply SetExitNode(std::string_view body);
  SimReply SetVpnStatus(std::string_view body);
  SimReply RenewKey(std::string_view body, int success_status);

  WallClock clock_;
  mutable std::mutex mu_;
  Scenario scenario_;
  Time key_expiry_{};
  Time last_updated_{};
  std::string client_token_;
  int joined_orgs_ = 0;
};

}  // namespace quorvel::simservice
