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

using nlohmann::json;
using nlohmann::ordered_json;

// Raised inside this file only; DecodeJson turns it into an Error.
struct DecodeFailure {
  std::string message;
};

[[noreturn]] void FailAt(const std::string& path, const std::string& why) {
  throw DecodeFailure{(path.empty() ? std::string("value") : path) + ": " + why};
}

std::string Join(const std::string& path, std::string_view key) {
  return path.empty() ? std::string(key) : path + "." + std::string(key);
}

std::string Index(const std::string& path, std::size_t i) { return path + "[" + std::to_string(i) + "]"; }

bool EqualFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// One JSON object being read into a record.
class Object {
 public:
  // null reads as an empty object (every field keeps its zero value).
  Object(const json& value, std::string path) : value_(value), path_(std::move(path)) {
    if (!value.is_object() && !value.is_null()) FailAt(path_, std::string("cannot read ") + value.type_name() + " as an object");
  }

  // The value for a field: exact key first, then the same key in another letter case; nullptr when
  // missing or null.
  const json* Find(std::string_view key) const {
    if (!value_.is_object()) return nullptr;
    const json* found = nullptr;
    if (auto it = value_.find(key); it != value_.end()) {
      found = &*it;
    } else {
      for (const auto& [name, item] : value_.items()) {
        if (EqualFold(name, key)) {
          found = &item;
          break;
        }
      }
    }
    return found != nullptr && !found->is_null() ? found : nullptr;
  }

  std::string Path(std::string_view key) const { return Join(path_, key); }

  void Text(std::string_view key, std::string& out) const {
    if (const json* v = Find(key)) {
      if (!v->is_string()) FailAt(Path(key), std::string("cannot read ") + v->type_name() + " as text");
      out = v->get_ref<const std::string&>();
    }
  }

  void Bool(std::string_view key, bool& out) const {
    if (const json* v = Find(key)) {
      if (!v->is_boolean()) FailAt(Path(key), std::string("cannot read ") + v->type_name() + " as a boolean");
      out = v->get<bool>();
    }
  }

  void Int64(std::string_view key, std::int64_t& out) const {
    if (const json* v = Find(key)) {
      if (v->is_number_integer() && !v->is_number_unsigned()) {
        out = v->get<std::int64_t>();
      } else if (v->is_number_unsigned() && v->get<std::uint64_t>() <= std::numeric_limits<std::int64_t>::max()) {
        out = static_cast<std::int64_t>(v->get<std::uint64_t>());
      } else {
        FailAt(Path(key), "cannot read " + v->dump() + " as a signed 64-bit integer");
      }
    }
  }

  void Uint32(std::string_view key, std::uint32_t& out) const {
    if (const json* v = Find(key)) {
      if (!v->is_number_unsigned() || v->get<std::uint64_t>() > std::numeric_limits<std::uint32_t>::max()) {
        FailAt(Path(key), "cannot read " + v->dump() + " as an unsigned 32-bit integer");
      }
      out = static_cast<std::uint32_t>(v->get<std::uint64_t>());
    }
  }

  void Float32(std::string_view key, float& out) const {
    if (const json* v = Find(key)) {
      if (!v->is_number()) FailAt(Path(key), std::string("cannot read ") + v->type_name() + " as a number");
      const double d = v->get<double>();
      if (!std::isfinite(d) || std::fabs(d) > FLT_MAX) FailAt(Path(key), "cannot read " + v->dump() + " as a 32-bit float");
      out = static_cast<float>(d);
    }
  }

  void TimeValue(std::string_view key, Time& out) const {
    if (const json* v = Find(key)) {
      if (!v->is_string()) FailAt(Path(key), std::string("cannot read ") + v->type_name() + " as a time");
      auto parsed = ParseRFC3339(v->get_ref<const std::string&>());
      if (!parsed) FailAt(Path(key), parsed.error().Message());
      out = *parsed;
    }
  }

  void TextList(std::string_view key, std::vector<std::string>& out) const {
    ForEach(key, [&](const json& item, const std::string& path) {
      std::string& text = out.emplace_back();
      if (item.is_null()) return;
      if (!item.is_string()) FailAt(path, std::string("cannot read ") + item.type_name() + " as text");
      text = item.get_ref<const std::string&>();
    });
  }

  void TextMap(std::string_view key, std::map<std::string, std::string>& out) const {
    if (const json* v = Find(key)) {
      if (!v->is_object()) FailAt(Path(key), std::string("cannot read ") + v->type_name() + " as an object");
      for (const auto& [name, item] : v->items()) {
        std::string& text = out[name];
        text.clear();
        if (item.is_null()) continue;
        if (!item.is_string()) FailAt(Join(Path(key), name), std::string("cannot read ") + item.type_name() + " as text");
        text = item.get_ref<const std::string&>();
      }
    }
  }

  // Calls fn(item, path) for each element of the array at key.
  template <class Fn>
  void ForEach(std::string_view key, Fn&& fn) const {
    if (const json* v = Find(key)) {
      if (!v->is_array()) FailAt(Path(key), std::string("cannot read ") + v->type_name() + " as a list");
      const std::string base = Path(key);
      std::size_t i = 0;
      for (const auto& item : *v) fn(item, Index(base, i++));
    }
  }

 private:
  const json& value_;
  std::string path_;
};

// Readers, one per record.

void Read(const Object& in, PayloadClientToken& out) { in.Text("token", out.Token); }
void Read(const Object& in, PayloadExitNode& out) { in.Text("exit_node", out.ExitNode); }
void Read(const Object& in, PayloadOrg& out) { in.Text("org", out.Org); }
void Read(const Object& in, PayloadRegisterDevice& out) { in.Text("token", out.Token); }
void Read(const Object& in, PayloadServiceStatus& out) { in.Bool("running", out.Running); }

void Read(const Object& in, VersionResponse& out) {
  in.Text("version", out.Version);
  in.Text("date", out.Date);
}
void Read(const Object& in, StatusResponse& out) { in.Bool("running", out.Running); }
void Read(const Object& in, VpnStateResponse& out) { in.Text("state", out.State); }
void Read(const Object& in, OrgsResponse& out) {
  in.Text("current", out.Current);
  in.TextList("orgs", out.Orgs);
}
void Read(const Object& in, OrgDetails& out) {
  in.Text("name", out.Name);
  in.Text("uuid", out.UUID);
  in.Text("org_ca_cert", out.OrgCaCert);
}
void Read(const Object& in, ProfileResponse& out) {
  in.Text("profileImageUrl", out.ProfileImageURL);
  in.Text("profileName", out.ProfileName);
  in.Text("profileEmail", out.ProfileEmail);
}
void Read(const Object& in, ExitNodeResponse& out) { in.Text("exit_node", out.ExitNode); }
void Read(const Object& in, ExitNodesResponse& out) { in.TextList("exit_nodes", out.ExitNodes); }
void Read(const Object& in, KeyExpiryResponse& out) {
  in.Text("expiry", out.Expiry);
  in.Int64("seconds_until_expiry", out.SecondsUntilExpiry);
}

void Read(const Object& in, IPMetadata& out) {
  in.Text("country_name", out.CountryName);
  in.Text("country_code", out.CountryCode);
  in.Text("region_name", out.RegionName);
  in.Text("region_code", out.RegionCode);
  in.Text("city_name", out.CityName);
  in.Float32("latitude", out.Latitude);
  in.Float32("longitude", out.Longitude);
  in.Text("isp", out.ISP);
}

void Read(const Object& in, PublicIP& out) {
  in.Text("ip_address", out.IPAddress);
  in.Text("type", out.Type);
  if (const json* v = in.Find("metadata")) Read(Object(*v, in.Path("metadata")), out.Metadata);
}

// Reads each element of the list at key as a record of type T.
template <class T>
void RecordList(const Object& in, std::string_view key, std::vector<T>& out) {
  in.ForEach(key, [&](const json& item, const std::string& path) { Read(Object(item, path), out.emplace_back()); });
}

void Read(const Object& in, Service& out) {
  in.Text("name", out.Name);
  in.Text("type", out.Type);
  in.Text("ipv4_address", out.IPv4Address);
  in.Text("ipv6_address", out.IPv6Address);
  in.TextList("subnet_routes", out.SubnetRoutes);
  in.Text("dns_name", out.DnsName);
  in.Text("upstream_type", out.UpstreamType);
  in.Uint32("upstream_port", out.UpstreamPort);
  in.Bool("has_upstream_username", out.HasUpstreamUsername);
  in.Text("upstream_ssh_type", out.UpstreamSSHType);
  in.TextMap("tags", out.Tags);
  RecordList(in, "public_ips", out.PublicIPs);
}

void Read(const Object& in, Peer& out) {
  in.Text("name", out.Name);
  in.Text("public_key", out.PublicKey);
  in.Text("endpoint_udp4", out.EndpointUDP4);
  in.Int64("persistent_keepalive_interval", out.PersistentKeepaliveInterval);
  in.Text("ipv4_address", out.IPv4Address);
  in.Text("ipv6_address", out.IPv6Address);
  RecordList(in, "services", out.Services);
}

// PrivateKey and RuntimeKey are never read: the private key must not reach the tray.
void Read(const Object& in, Key& out) {
  in.Text("public_key", out.PublicKey);
  if (in.Find("expires_at") != nullptr) in.TimeValue("expires_at", out.ExpiresAt.emplace());
}

void Read(const Object& in, Profile& out) {
  in.Text("image_url", out.ImageURL);
  in.Text("name", out.Name);
  in.Text("email", out.Email);
  in.Text("org_subdomain", out.OrgSubdomain);
}

void Read(const Object& in, StateResponse& out) {
  in.Text("device_id", out.DeviceID);
  in.Text("self_ip_v4", out.SelfIPv4);
  in.Text("self_ip_v6", out.SelfIPv6);
  in.Text("network_cidr_v4", out.NetworkCIDRv4);
  in.Text("network_cidr_v6", out.NetworkCIDRv6);
  in.Text("resources_cidr_v4", out.ResourcesCIDRv4);
  in.Text("resources_cidr_v6", out.ResourcesCIDRv6);
  if (const json* v = in.Find("key")) Read(Object(*v, in.Path("key")), out.Key);
  RecordList(in, "peers", out.Peers);
  in.TextList("managed_network_interfaces", out.ManagedNetworkInterfaces);
  in.TextList("managed_routes", out.ManagedRoutes);
  in.TimeValue("last_updated_at", out.LastUpdatedAt);
  if (const json* v = in.Find("profile")) Read(Object(*v, in.Path("profile")), out.Profile.emplace());
}

// Writers. ordered_json keeps the keys in field order.

template <class List>
void PutUnlessEmpty(ordered_json& out, const char* key, const List& value) {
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
  out["tags"] = ordered_json::object();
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
  if (v.Key.ExpiresAt) key["expires_at"] = FormatRFC3339(*v.Key.ExpiresAt);
  out["key"] = std::move(key);
  auto& peers = out["peers"] = ordered_json::array();
  for (const auto& p : v.Peers) peers.push_back(ToJson(p));
  PutUnlessEmpty(out, "managed_network_interfaces", v.ManagedNetworkInterfaces);
  PutUnlessEmpty(out, "managed_routes", v.ManagedRoutes);
  out["last_updated_at"] = FormatRFC3339(v.LastUpdatedAt);
  if (v.Profile) {
    ordered_json profile = ordered_json::object();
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

template <class T>
Result<T> DecodeJson(std::string_view text) {
  try {
    // Reading from a stream stops after the first value, so trailing text is ignored.
    std::istringstream stream{std::string(text)};
    json value;
    stream >> value;
    T out{};
    Read(Object(value, ""), out);
    return out;
  } catch (const DecodeFailure& failure) {
    return Fail(failure.message);
  } catch (const std::exception& e) {
    return Fail(e.what());
  }
}

template Result<PayloadClientToken> DecodeJson<PayloadClientToken>(std::string_view);
template Result<PayloadExitNode> DecodeJson<PayloadExitNode>(std::string_view);
template Result<PayloadOrg> DecodeJson<PayloadOrg>(std::string_view);
template Result<PayloadRegisterDevice> DecodeJson<PayloadRegisterDevice>(std::string_view);
template Result<PayloadServiceStatus> DecodeJson<PayloadServiceStatus>(std::string_view);
template Result<VersionResponse> DecodeJson<VersionResponse>(std::string_view);
template Result<StatusResponse> DecodeJson<StatusResponse>(std::string_view);
template Result<VpnStateResponse> DecodeJson<VpnStateResponse>(std::string_view);
template Result<OrgsResponse> DecodeJson<OrgsResponse>(std::string_view);
template Result<OrgDetails> DecodeJson<OrgDetails>(std::string_view);
template Result<ProfileResponse> DecodeJson<ProfileResponse>(std::string_view);
template Result<ExitNodeResponse> DecodeJson<ExitNodeResponse>(std::string_view);
template Result<ExitNodesResponse> DecodeJson<ExitNodesResponse>(std::string_view);
template Result<KeyExpiryResponse> DecodeJson<KeyExpiryResponse>(std::string_view);
template Result<StateResponse> DecodeJson<StateResponse>(std::string_view);
template Result<Service> DecodeJson<Service>(std::string_view);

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
std::string EncodeJson(const StateResponse& v) { return Dump(ToJson(v)); }
std::string EncodeJson(const Service& v) { return Dump(ToJson(v)); }

}  // namespace quorvel::api
