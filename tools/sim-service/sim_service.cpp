/*
 * Simulates the background service's request API in memory. Handle takes the mutex and matches
 * method and path. It then either answers directly from the scenario or calls a private helper.
 * Each helper decodes the JSON body, rejects bad input with an error reply, changes scenario_ or
 * the key expiry, and calls Touch. The helpers assume mu_ is already held and never lock it
 * themselves, because std::mutex is not recursive. Device state is always derived on demand by
 * BuildState from the current organization, so reads never see a stored copy.
 */
#include "tools/sim-service/sim_service.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "internal/service/json_codec.h"
#include "internal/service/rfc3339.h"

namespace quorvel::simservice {
namespace {

SimReply Json(int status, std::string body) { return {status, std::move(body)}; }
SimReply NoContent() { return {204, ""}; }
// Error replies carry a JSON object whose single "error" field holds the message.
SimReply Problem(int status, std::string_view message) { return {status, nlohmann::json{{"error", message}}.dump()}; }

}  // namespace

SimService::SimService(Scenario scenario, WallClock clock) : clock_(std::move(clock)) {
  // An empty clock falls back to the system clock; tests pass a lambda returning a fixed time they
  // advance by hand.
  if (!clock_) clock_ = [] { return std::chrono::system_clock::now(); };
  Reload(std::move(scenario));
}

void SimService::Reload(Scenario scenario) {
  std::lock_guard lock(mu_);
  scenario_ = std::move(scenario);
  // The initial expiry counts from key_expires_in; later renewals in RenewKey and AddOrg use
  // key_lifetime instead.
  key_expiry_ = Now() + scenario_.key_expires_in;
  Touch();
}

SimService::Time SimService::Now() const { return std::chrono::time_point_cast<std::chrono::nanoseconds>(clock_()); }

// Example: with the clock stuck at T and last_updated_ already T, the next call stores T+1ns, so a
// client comparing timestamps still sees a change.
void SimService::Touch() {
  // Strictly increasing even when the clock stands still (tests inject a fixed clock).
  last_updated_ = std::max(Now(), last_updated_ + std::chrono::nanoseconds(1));
}

// Linear search by subdomain; returns null when current_org is empty or names no listed
// organization, which the rest of the code treats as "not registered".
const Organization* SimService::CurrentOrg() const {
  for (const auto& org : scenario_.orgs) {
    if (org.subdomain == scenario_.current_org) return &org;
  }
  return nullptr;
}

bool SimService::IsExitNode(const std::string& name) const {
  // Only the current organization's peers are searched, so a name offered by another organization
  // is rejected.
  for (const auto& peer : BuildState().Peers) {
    for (const auto& service : peer.Services) {
      if (service.Type == "exit_node" && service.Name == name) return true;
    }
  }
  return false;
}

service::StateResponse SimService::BuildState() const {
  service::StateResponse state = scenario_.device;
  const Organization* org = CurrentOrg();
  if (org != nullptr) {
    // An organization with its own peer list overrides the scenario-wide peers; AddOrg gives new
    // organizations an empty list so they show no peers.
    state.Peers = org->peers ? *org->peers : scenario_.peers;
    state.Key.ExpiresAt = key_expiry_;
    service::Profile profile{scenario_.profile.ProfileImageURL, scenario_.profile.ProfileName,
                         scenario_.profile.ProfileEmail, org->subdomain};
    state.Profile = profile;
  } else {
    // Without a current organization the key expiry is cleared and the profile is left as it is in
    // the device template.
    state.Key.ExpiresAt.reset();
  }
  state.LastUpdatedAt = last_updated_;
  return state;
}

SimReply SimService::Handle(std::string_view method, std::string_view path, std::string_view body) {
  std::lock_guard lock(mu_);
  const bool get = method == "GET";
  if (get && path == "/version")
    return Json(200, service::EncodeJson(service::VersionResponse{scenario_.version, scenario_.date}));
  if (get && path == "/state") return Json(200, service::EncodeJson(BuildState()));
  if (get && path == "/vpn/status") return Json(200, service::EncodeJson(service::StatusResponse{scenario_.vpn_running}));
  if (method == "PUT" && path == "/vpn/status") return SetVpnStatus(body);
  if (get && path == "/vpn/exit-node") return Json(200, service::EncodeJson(service::ExitNodeResponse{scenario_.exit_node}));
  if (method == "PUT" && path == "/vpn/exit-node") return SetExitNode(body);
  if (get && path == "/vpn/exit-nodes") {
    service::ExitNodesResponse nodes;
    // Same filter as IsExitNode, so the listed names are exactly those SetExitNode accepts besides
    // the empty string.
    for (const auto& peer : BuildState().Peers) {
      for (const auto& service : peer.Services) {
        if (service.Type == "exit_node") nodes.ExitNodes.push_back(service.Name);
      }
    }
    return Json(200, service::EncodeJson(nodes));
  }
  if (get && path == "/key/expiry") return GetKeyExpiry();
  if (method == "POST" && path == "/key/reauth") return RenewKey(body, 204);
  if (method == "POST" && path == "/devices/register") return RenewKey(body, 200);
  if (get && path == "/orgs") {
    // Current is reported even if it names no listed organization; the list keeps scenario order,
    // with joined organizations appended.
    service::OrgsResponse orgs{scenario_.current_org, {}};
    for (const auto& org : scenario_.orgs) orgs.Orgs.push_back(org.subdomain);
    return Json(200, service::EncodeJson(orgs));
  }
  if (method == "POST" && path == "/orgs") return AddOrg(body);
  if (get && path == "/orgs/current") {
    const Organization* org = CurrentOrg();
    if (org == nullptr) return Problem(404, "no current organization");
    return Json(200, service::EncodeJson(org->details));
  }
  if (method == "PUT" && path == "/orgs/current") return SwitchOrg(body);
  if (method == "POST" && path == "/orgs/logout") return LogOutOrg(body);
  if (method == "POST" && path == "/orgs/migrate") {
    // Migration only checks that the organization exists and changes no state.
    auto payload = service::DecodeJson<service::PayloadOrg>(body);
    if (!payload) return Problem(400, payload.error().Message());
    const bool known = std::any_of(scenario_.orgs.begin(), scenario_.orgs.end(),
                                   [&](const Organization& o) { return o.subdomain == payload->Org; });
    return known ? NoContent() : Problem(404, "unknown organization");
  }
  if (get && path == "/profile") {
    // With no organization the profile is a placeholder named "Unknown" rather than a 404, unlike
    // /orgs/current and /key/expiry.
    if (CurrentOrg() == nullptr) return Json(200, service::EncodeJson(service::ProfileResponse{"", "Unknown", ""}));
    return Json(200, service::EncodeJson(scenario_.profile));
  }
  if (method == "POST" && path == "/client-token") {
    auto payload = service::DecodeJson<service::PayloadClientToken>(body);
    if (!payload) return Problem(400, payload.error().Message());
    client_token_ = payload->Token;
    return NoContent();
  }
  return Problem(404, "not found");
}

SimReply SimService::GetKeyExpiry() const {
  if (CurrentOrg() == nullptr) return Problem(404, "device is not registered");
  service::KeyExpiryResponse reply;
  // A fixed expiry string from the scenario wins until the first renewal resets it; otherwise the
  // computed time is formatted as RFC 3339.
  reply.Expiry = scenario_.key_expiry.value_or(service::FormatRFC3339(key_expiry_));
  // duration_cast truncates toward zero and the result turns negative once the key has expired.
  const auto left = std::chrono::duration_cast<std::chrono::seconds>(key_expiry_ - Now());
  reply.SecondsUntilExpiry = left.count();
  return Json(200, service::EncodeJson(reply));
}

SimReply SimService::SetVpnStatus(std::string_view body) {
  auto payload = service::DecodeJson<service::PayloadServiceStatus>(body);
  if (!payload) return Problem(400, payload.error().Message());
  // Only turning the VPN on needs an organization; turning it off is always accepted.
  if (payload->Running && CurrentOrg() == nullptr) return Problem(409, "no organization to connect to");
  // Touch runs only on a real change, so repeating the current value leaves last_updated_at
  // unchanged.
  if (scenario_.vpn_running != payload->Running) {
    scenario_.vpn_running = payload->Running;
    Touch();
  }
  return NoContent();
}

SimReply SimService::SetExitNode(std::string_view body) {
  auto payload = service::DecodeJson<service::PayloadExitNode>(body);
  if (!payload) return Problem(400, payload.error().Message());
  // An empty name clears the exit node without lookup; unlike SetVpnStatus, Touch runs even when
  // the value is unchanged.
  if (!payload->ExitNode.empty() && !IsExitNode(payload->ExitNode)) return Problem(404, "unknown exit node");
  scenario_.exit_node = payload->ExitNode;
  Touch();
  return NoContent();
}

SimReply SimService::RenewKey(std::string_view body, int success_status) {
  auto payload = service::DecodeJson<service::PayloadRegisterDevice>(body);
  if (!payload) return Problem(400, payload.error().Message());
  if (payload->Token.empty()) return Problem(401, "missing token");
  // Any non-empty token is accepted. Both /key/reauth (204) and /devices/register (200) end up
  // here.
  key_expiry_ = Now() + scenario_.key_lifetime;
  // Dropping the scenario's fixed expiry string makes GetKeyExpiry report the renewed time from
  // now on.
  scenario_.key_expiry.reset();
  Touch();
  return {success_status, ""};
}

SimReply SimService::AddOrg(std::string_view body) {
  auto payload = service::DecodeJson<service::PayloadRegisterDevice>(body);
  if (!payload) return Problem(400, payload.error().Message());
  if (payload->Token.empty()) return Problem(401, "missing token");
  Organization org;
  // The counter only grows, and names already present are skipped: if "joined-1" exists, the first
  // join becomes "joined-2".
  do {
    org.subdomain = "joined-" + std::to_string(++joined_orgs_);
  } while (std::any_of(scenario_.orgs.begin(), scenario_.orgs.end(),
                       [&](const Organization& o) { return o.subdomain == org.subdomain; }));
  // The identifier's last group is 100000000000 plus the counter, e.g. "...-100000000001" for the
  // first join.
  org.details = {"Joined Organization " + std::to_string(joined_orgs_),
                 "00000000-0000-4000-8000-" + std::to_string(100000000000 + joined_orgs_), ""};
  org.peers = std::vector<service::Peer>{};
  scenario_.orgs.push_back(org);
  scenario_.current_org = org.subdomain;
  // Joining switches to the new organization, so the old exit node, which belonged to other peers,
  // is cleared.
  scenario_.exit_node.clear();
  key_expiry_ = Now() + scenario_.key_lifetime;
  Touch();
  return NoContent();
}

SimReply SimService::LogOutOrg(std::string_view body) {
  auto payload = service::DecodeJson<service::PayloadOrg>(body);
  if (!payload) return Problem(400, payload.error().Message());
  auto it = std::find_if(scenario_.orgs.begin(), scenario_.orgs.end(),
                         [&](const Organization& o) { return o.subdomain == payload->Org; });
  if (it == scenario_.orgs.end()) return Problem(404, "unknown organization");
  scenario_.orgs.erase(it);
  if (scenario_.current_org == payload->Org) {
    // The next current organization is the first one left in list order. The VPN is stopped only
    // when no organization remains.
    scenario_.current_org = scenario_.orgs.empty() ? "" : scenario_.orgs.front().subdomain;
    scenario_.exit_node.clear();
    if (scenario_.orgs.empty()) scenario_.vpn_running = false;
  }
  // Touch runs even when a non-current organization is removed, because the organization list is
  // part of the state.
  Touch();
  return NoContent();
}

SimReply SimService::SwitchOrg(std::string_view body) {
  auto payload = service::DecodeJson<service::PayloadOrg>(body);
  if (!payload) return Problem(400, payload.error().Message());
  const bool known = std::any_of(scenario_.orgs.begin(), scenario_.orgs.end(),
                                 [&](const Organization& o) { return o.subdomain == payload->Org; });
  if (!known) return Problem(404, "unknown organization");
  // Switching to the organization that is already current is accepted without clearing the exit
  // node or bumping the timestamp.
  if (scenario_.current_org != payload->Org) {
    scenario_.current_org = payload->Org;
    scenario_.exit_node.clear();
    Touch();
  }
  return NoContent();
}

}  // namespace quorvel::simservice
