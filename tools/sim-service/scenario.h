#pragma once

// What the simulated service starts from: organizations, profile, key expiry, device, peers and
// their services, VPN flag. Read from a JSON scenario file.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/service/records.h"
#include "lib/errors/error.h"

namespace quorvel::simservice {

struct Organization {
  std::string subdomain;
  service::OrgDetails details;
  // Peers seen while this organization is current; the scenario's shared peers when unset.
  std::optional<std::vector<service::Peer>> peers;
};

struct Scenario {
  std::string version = "1.0.0";
  std::string date;
  bool vpn_running = false;
  std::string exit_node;
  std::string current_org;
  std::vector<Organization> orgs;
  service::ProfileResponse profile;
  std::string org_subdomain_for_profile;
  // Access lasts this long from start, and this long again after each renewal or registration.
  std::chrono::seconds key_expires_in{std::chrono::hours(24 * 14)};
  std::chrono::seconds key_lifetime{std::chrono::hours(24 * 90)};
  // An absolute expiry, used instead of key_expires_in when set (may be any text, even invalid).
  std::optional<std::string> key_expiry;
  service::StateResponse device;  // the device's own fields; peers come from `peers`/organizations
  std::vector<service::Peer> peers;
};

Result<Scenario> LoadScenario(const std::string& path);
Result<Scenario> ParseScenario(std::string_view json_text);

// Adds `count` generated services (every kind, exit nodes and subnet routers included) on
// generated peers of up to 100 services each, for load tests.
void AddGeneratedServices(Scenario& scenario, std::size_t count);

}  // namespace quorvel::simservice
