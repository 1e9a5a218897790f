/*
 * Builds the simulated service's starting Scenario from JSON text or a file, and can pad it with
 * generated peers and services. ParseScenario reads the top-level text fields leniently, falling
 * back to defaults. Organizations, the device and peers are decoded with the service's own JSON
 * codec, so a scenario uses the same field names as the API's replies. Any decoding failure or
 * JSON exception becomes a failed Result that names the part. LoadScenario reads a whole file and
 * passes it to ParseScenario. AddGeneratedServices appends generated peers to the scenario's
 * shared peer list.
 */
#include "tools/sim-service/scenario.h"

#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "internal/service/json_codec.h"

namespace quorvel::simservice {
namespace {

using nlohmann::json;

// Returns the fallback when the key is missing or its value is not a string, so "version": 2 keeps
// the default "1.0.0".
std::string TextOr(const json& object, const char* key, std::string fallback = {}) {
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : fallback;
}

// Wraps the array as {"peers": ...} and decodes a StateResponse, so peers are read exactly as in a
// state reply.
Result<std::vector<service::Peer>> DecodePeers(const json& peers) {
  auto state = service::DecodeJson<service::StateResponse>(json{{"peers", peers}}.dump());
  if (!state) return std::unexpected(state.error());
  return std::move(state->Peers);
}

}  // namespace

Result<Scenario> ParseScenario(std::string_view json_text) {
  try {
    const json root = json::parse(json_text);
    if (!root.is_object()) return Fail("scenario: not a JSON object");
    Scenario s;
    s.version = TextOr(root, "version", s.version);
    s.date = TextOr(root, "date");
    // value() throws when the key is present but not a boolean; the catch at the end turns that
    // into a Fail.
    s.vpn_running = root.value("vpn_running", false);
    s.exit_node = TextOr(root, "exit_node");
    s.current_org = TextOr(root, "current_org");
    // A missing "orgs" gives no organizations. Each org object is decoded whole as OrgDetails, so
    // "subdomain" and "peers" sit beside the details fields.
    for (const auto& org : root.value("orgs", json::array())) {
      Organization o;
      o.subdomain = TextOr(org, "subdomain");
      auto details = service::DecodeJson<service::OrgDetails>(org.dump());
      if (!details) return Fail("scenario: org " + o.subdomain, details.error());
      o.details = *details;
      // Without a "peers" key the organization's peers stay unset.
      if (org.contains("peers")) {
        auto peers = DecodePeers(org["peers"]);
        if (!peers) return Fail("scenario: peers of org " + o.subdomain, peers.error());
        o.peers = std::move(*peers);
      }
      s.orgs.push_back(std::move(o));
    }
    if (root.contains("profile")) {
      const json& p = root["profile"];
      // The three texts are assigned by position: image_url, name, email.
      s.profile = {TextOr(p, "image_url"), TextOr(p, "name"), TextOr(p, "email")};
    }
    if (root.contains("key_expires_in_seconds"))
      s.key_expires_in = std::chrono::seconds(root["key_expires_in_seconds"].get<std::int64_t>());
    if (root.contains("key_lifetime_seconds"))
      s.key_lifetime = std::chrono::seconds(root["key_lifetime_seconds"].get<std::int64_t>());
    if (root.contains("key_expiry")) s.key_expiry = root["key_expiry"].get<std::string>();
    if (root.contains("device")) {
      auto device = service::DecodeJson<service::StateResponse>(root["device"].dump());
      if (!device) return Fail("scenario: device", device.error());
      s.device = std::move(*device);
      // The device record keeps only its own fields; peers come from "peers" or from the
      // organizations.
      s.device.Peers.clear();
    }
    if (root.contains("peers")) {
      auto peers = DecodePeers(root["peers"]);
      if (!peers) return Fail("scenario: peers", peers.error());
      s.peers = std::move(*peers);
    }
    return s;
  } catch (const std::exception& e) {
    return Fail(std::string("scenario: ") + e.what());
  }
}

Result<Scenario> LoadScenario(const std::string& path) {
  std::ifstream in(path);
  // A file that cannot be opened fails here; otherwise the whole file is read through rdbuf.
  if (!in) return Fail("cannot open scenario file " + path);
  std::ostringstream text;
  text << in.rdbuf();
  return ParseScenario(text.str());
}

// Cycles through the 16 kinds by index and starts a new peer every 100 services; i = 0 always
// starts one, so back() below always has a peer. A count of 0 adds nothing.
void AddGeneratedServices(Scenario& scenario, std::size_t count) {
  static const struct {
    const char* type;
    const char* upstream_type;
    std::uint32_t port;
  } kinds[] = {
      {"ssh", "", 0},           {"database", "postgres", 0}, {"database", "mysql", 3307}, {"database", "mssql", 0},
      {"http", "", 8080},       {"https", "", 443},          {"vnc", "", 5900},           {"rdp", "", 3389},
      {"kubernetes", "", 6443}, {"elasticsearch", "", 9200}, {"tcp", "", 7000},           {"tls", "", 7443},
      {"snowflake", "", 0},     {"exit_node", "", 0},        {"subnet_router", "", 0},    {"subnet_routes", "", 0}};
  constexpr std::size_t kPerPeer = 100;
  for (std::size_t i = 0; i < count; ++i) {
    if (i % kPerPeer == 0) {
      service::Peer peer;
      // Peers are numbered by how many peers already exist, so with two in the scenario the first
      // generated one is generated-peer-2.
      const std::size_t n = scenario.peers.size();
      peer.Name = "generated-peer-" + std::to_string(n);
      peer.PublicKey = "generated-key-" + std::to_string(n);
      peer.IPv4Address = "100.96." + std::to_string(n % 250) + ".1";
      peer.PersistentKeepaliveInterval = 25;
      scenario.peers.push_back(std::move(peer));
    }
    const auto& kind = kinds[i % std::size(kinds)];
    service::Service service;
    service.Name = "gen-" + std::string(kind.type) + "-" + std::to_string(i);
    service.Type = kind.type;
    service.UpstreamType = kind.upstream_type;
    service.UpstreamPort = kind.port;
    service.IPv4Address = "100.97." + std::to_string((i / 250) % 250) + "." + std::to_string(i % 250 + 1);
    service.DnsName = service.Name + ".generated.internal";
    service.Tags = {{"env", i % 2 == 0 ? "prod" : "staging"}};
    if (service.Type == "exit_node") {
      service.PublicIPs.push_back({"203.0.113." + std::to_string(i % 250 + 1),
                                   "ipv4",
                                   {"Germany", "DE", "Hesse", "HE", "Frankfurt", 50.11f, 8.68f, "Example ISP"}});
    }
    // Both subnet_router and subnet_routes start with "subnet_route", so both kinds get a
    // 10.N.0.0/16 route.
    if (service.Type.starts_with("subnet_route")) service.SubnetRoutes = {"10." + std::to_string(i % 250) + ".0.0/16"};
    scenario.peers.back().Services.push_back(std::move(service));
  }
}

}  // namespace quorvel::simservice
