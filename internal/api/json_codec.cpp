/*
 * Turns the service's records into JSON text. Each EncodeJson overload builds an
 * nlohmann::ordered_json value and serializes it once through Dump. Small records build that value
 * directly from an initializer list. The state reply and Service go through the ToJson helpers,
 * which call one another from StateResponse down through Peer and Service to IPMetadata. Those
 * helpers also decide which parts may be dropped: an absent optional writes no key, and so do some
 * empty lists and texts. Other fields are always written, even when empty, so a reader sees the
 * same keys every time.
 */
#include "internal/api/json_codec.h"

#include <cfloat>
#include <cmath>
#include <limits>
#include <sstream>
#include <utility>

#include <nlohmann/json.hpp>

#include "internal/api/rfc3339.h"

namespace quorvel::api {
namespace {

using nlohmann::ordered_json;

// Writers. ordered_json keeps the keys in field order.

template <class List>
void PutUnlessEmpty(ordered_json& out, const char* key, const List& value) {
  // Used for lists that a reader takes as empty when the key is missing, so an empty list writes
  // no key at all rather than [].
  if (!value.empty()) out[key] = value;
}

ordered_json ToJson(const IPMetadata& v) {
  return ordered_json{{"country_name", v.CountryName}, {"country_code", v.CountryCode},
                      {"region_name", v.RegionName},   {"region_code", v.RegionCode},
                      {"city_name", v.CityName},       {"latitude", v.Latitude},
                      {"longitude", v.Longitude},      {"isp", v.ISP}};
}

ordered_json ToJson(const Service& v) {
  ordered_json out;
  out["name"] = v.Name;
  out["type"] = v.Type;
  out["ipv4_address"] = v.IPv4Address;
  out["ipv6_address"] = v.IPv6Address;
  PutUnlessEmpty(out, "subnet_routes", v.SubnetRoutes);
  out["dns_name"] = v.DnsName;
  out["upstream_type"] = v.UpstreamType;
  out["upstream_port"] = v.UpstreamPort;
  out["has_upstream_username"] = v.HasUpstreamUsername;
  out["upstream_ssh_type"] = v.UpstreamSSHType;
  // Unlike subnet_routes, tags and public_ips are always written, as {} and [] when they are
  // empty.
  out["tags"] = ordered_json::object();
  // Tags is written in the map's own iteration order, which for the std::map the decoder fills is
  // sorted by name.
  for (const auto& [name, value] : v.Tags) out["tags"][name] = value;
  auto& ips = out["public_ips"] = ordered_json::array();
  for (const auto& ip : v.PublicIPs) {
    ips.push_back(ordered_json{{"ip_address", ip.IPAddress}, {"type", ip.Type}, {"metadata", ToJson(ip.Metadata)}});
  }
  return out;
}

ordered_json ToJson(const Peer& v) {
  ordered_json out{{"name", v.Name},
                   {"public_key", v.PublicKey},
                   {"endpoint_udp4", v.EndpointUDP4},
                   {"persistent_keepalive_interval", v.PersistentKeepaliveInterval},
                   {"ipv4_address", v.IPv4Address},
                   {"ipv6_address", v.IPv6Address}};
  auto& services = out["services"] = ordered_json::array();
  for (const auto& s : v.Services) services.push_back(ToJson(s));
  return out;
}

ordered_json ToJson(const StateResponse& v) {
  ordered_json out{{"device_id", v.DeviceID},
                   {"self_ip_v4", v.SelfIPv4},
                   {"self_ip_v6", v.SelfIPv6},
                   {"network_cidr_v4", v.NetworkCIDRv4},
                   {"network_cidr_v6", v.NetworkCIDRv6},
                   {"resources_cidr_v4", v.ResourcesCIDRv4},
                   {"resources_cidr_v6", v.ResourcesCIDRv6}};
  ordered_json key{{"public_key", v.Key.PublicKey}};
  // An absent expiry leaves the key out instead of writing null.
  if (v.Key.ExpiresAt) key["expires_at"] = FormatRFC3339(*v.Key.ExpiresAt);
  out["key"] = std::move(key);
  auto& peers = out["peers"] = ordered_json::array();
  for (const auto& p : v.Peers) peers.push_back(ToJson(p));
  PutUnlessEmpty(out, "managed_network_interfaces", v.ManagedNetworkInterfaces);
  PutUnlessEmpty(out, "managed_routes", v.ManagedRoutes);
  out["last_updated_at"] = FormatRFC3339(v.LastUpdatedAt);
  if (v.Profile) {
    ordered_json profile = ordered_json::object();
    // Each empty text is left out, so a present profile with nothing set still writes "profile":
    // {}; that keeps its presence apart from an absent profile.
    if (!v.Profile->ImageURL.empty()) profile["image_url"] = v.Profile->ImageURL;
    if (!v.Profile->Name.empty()) profile["name"] = v.Profile->Name;
    if (!v.Profile->Email.empty()) profile["email"] = v.Profile->Email;
    if (!v.Profile->OrgSubdomain.empty()) profile["org_subdomain"] = v.Profile->OrgSubdomain;
    out["profile"] = std::move(profile);
  }
  return out;
}

// Invalid UTF-8 in a text is replaced rather than failing the whole body.
std::string Dump(const ordered_json& value) { return value.dump(-1, ' ', false, ordered_json::error_handler_t::replace); }

}  // namespace

// The key order in the output follows the order of the pairs as listed, because ordered_json keeps
// insertion order.
std::string EncodeJson(const PayloadClientToken& v) { return Dump({{"token", v.Token}}); }
std::string EncodeJson(const PayloadExitNode& v) { return Dump({{"exit_node", v.ExitNode}}); }
std::string EncodeJson(const PayloadOrg& v) { return Dump({{"org", v.Org}}); }
std::string EncodeJson(const PayloadRegisterDevice& v) { return Dump({{"token", v.Token}}); }
std::string EncodeJson(const PayloadServiceStatus& v) { return Dump({{"running", v.Running}}); }
std::string EncodeJson(const VersionResponse& v) { return Dump({{"version", v.Version}, {"date", v.Date}}); }
std::string EncodeJson(const StatusResponse& v) { return Dump({{"running", v.Running}}); }
std::string EncodeJson(const VpnStateResponse& v) { return Dump({{"state", v.State}}); }
std::string EncodeJson(const OrgsResponse& v) {
  return Dump({{"current", v.Current}, {"orgs", v.Orgs}});
}
std::string EncodeJson(const OrgDetails& v) {
  return Dump({{"name", v.Name}, {"uuid", v.UUID}, {"org_ca_cert", v.OrgCaCert}});
}
std::string EncodeJson(const ProfileResponse& v) {
  return Dump({{"profileImageUrl", v.ProfileImageURL}, {"profileName", v.ProfileName}, {"profileEmail", v.ProfileEmail}});
}
std::string EncodeJson(const ExitNodeResponse& v) { return Dump({{"exit_node", v.ExitNode}}); }
std::string EncodeJson(const ExitNodesResponse& v) {
  return Dump({{"exit_nodes", v.ExitNodes}});
}
std::string EncodeJson(const KeyExpiryResponse& v) {
  return Dump({{"expiry", v.Expiry}, {"seconds_until_expiry", v.SecondsUntilExpiry}});
}
// The nested records go through the ToJson helpers above and then through the same Dump as the
// small records.
std::string EncodeJson(const StateResponse& v) { return Dump(ToJson(v)); }
std::string EncodeJson(const Service& v) { return Dump(ToJson(v)); }

}  // namespace quorvel::api
