#pragma once

// The records exchanged with the local background service: request bodies, replies and the
// device state with its peers, services and public addresses. Plain values, copied freely.
// The JSON reading and writing rules live in json_codec.h.

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "lib/nacl/keys.h"

namespace protos {
class IPAddressWithMetadata;
}

namespace quorvel::api {

// A point in time with nanosecond precision. The zero value (the epoch) stands for "unset".
using Time = std::chrono::sys_time<std::chrono::nanoseconds>;

// Request bodies.

struct PayloadClientToken {
  std::string Token;  // "token"
};

struct PayloadExitNode {
  std::string ExitNode;  // "exit_node"
};

struct PayloadOrg {
  std::string Org;  // "org"
};

struct PayloadRegisterDevice {
  std::string Token;  // "token"
};

struct PayloadServiceStatus {
  bool Running = false;  // "running"
};

// Small replies.

struct VersionResponse {
  std::string Version;  // "version"
  std::string Date;     // "date"
};

struct StatusResponse {
  bool Running = false;  // "running"
};

struct VpnStateResponse {
  std::string State;  // "state"
};

struct OrgsResponse {
  std::string Current;            // "current"
  std::vector<std::string> Orgs;  // "orgs"
};

struct OrgDetails {
  std::string Name;       // "name"
  std::string UUID;       // "uuid"
  std::string OrgCaCert;  // "org_ca_cert": the organization's CA certificate, PEM

  bool operator==(const OrgDetails&) const = default;
};

// Keys in camel case, unlike every other record.
struct ProfileResponse {
  std::string ProfileImageURL;  // "profileImageUrl"
  std::string ProfileName;      // "profileName"
  std::string ProfileEmail;     // "profileEmail"
};

struct ExitNodeResponse {
  std::string ExitNode;  // "exit_node"
};

struct ExitNodesResponse {
  std::vector<std::string> ExitNodes;  // "exit_nodes"
};

struct KeyExpiryResponse {
  std::string Expiry;                   // "expiry": an RFC 3339 time
  std::int64_t SecondsUntilExpiry = 0;  // "seconds_until_expiry"
};

// The device state.

struct IPMetadata {
  std::string CountryName;  // "country_name"
  std::string CountryCode;  // "country_code"
  std::string RegionName;   // "region_name"
  std::string RegionCode;   // "region_code"
  std::string CityName;     // "city_name"
  float Latitude = 0;       // "latitude"
  float Longitude = 0;      // "longitude"
  std::string ISP;          // "isp"
};

struct PublicIP {
  std::string IPAddress;  // "ip_address"
  std::string Type;       // "type": "ipv4" or "ipv6"
  IPMetadata Metadata;    // "metadata"
};

// One resource, exit node or subnet router offered by a peer.
struct Service {
  std::string Name;                            // "name"
  std::string Type;                            // "type"
  std::string IPv4Address;                     // "ipv4_address"
  std::string IPv6Address;                     // "ipv6_address"
  std::vector<std::string> SubnetRoutes;       // "subnet_routes", left out when empty
  std::string DnsName;                         // "dns_name"
  std::string UpstreamType;                    // "upstream_type"
  std::uint32_t UpstreamPort = 0;              // "upstream_port"
  bool HasUpstreamUsername = false;            // "has_upstream_username"
  std::string UpstreamSSHType;                 // "upstream_ssh_type"
  std::map<std::string, std::string> Tags;     // "tags"
  std::vector<PublicIP> PublicIPs;             // "public_ips"

  // The port a client connects to: the upstream port of ssh and of the known database engines,
  // with their well-known default when unset; 0 for everything else.
  std::uint32_t Port() const;
  // The public addresses as GUI messages, in order. Needs "internal/protos/gui.pb.h" to use.
  std::vector<protos::IPAddressWithMetadata> PublicIPsProtobufType() const;
  // Country code of the first public address, "" when there is none.
  std::string CountryCode() const;
};

struct Peer {
  std::string Name;                                // "name"
  std::string PublicKey;                           // "public_key"
  std::string EndpointUDP4;                        // "endpoint_udp4"
  std::int64_t PersistentKeepaliveInterval = 0;    // "persistent_keepalive_interval"
  std::string IPv4Address;                         // "ipv4_address"
  std::string IPv6Address;                         // "ipv6_address"
  std::vector<Service> Services;                   // "services"
};

// The device key. The private parts never travel in JSON, even when the service sends them.
struct Key {
  std::string PrivateKey;                          // not in JSON
  std::string PublicKey;                           // "public_key"
  std::optional<Time> ExpiresAt;                   // "expires_at", left out when unset
  std::optional<nacl::PrivateKey> RuntimeKey;      // not in JSON
};

// Every key is left out when empty.
struct Profile {
  std::string ImageURL;      // "image_url"
  std::string Name;          // "name"
  std::string Email;         // "email"
  std::string OrgSubdomain;  // "org_subdomain"
};

struct StateResponse {
  std::string DeviceID;                               // "device_id"
  std::string SelfIPv4;                               // "self_ip_v4"
  std::string SelfIPv6;                               // "self_ip_v6"
  std::string NetworkCIDRv4;                          // "network_cidr_v4"
  std::string NetworkCIDRv6;                          // "network_cidr_v6"
  std::string ResourcesCIDRv4;                        // "resources_cidr_v4"
  std::string ResourcesCIDRv6;                        // "resources_cidr_v6"
  api::Key Key;                                       // "key"
  std::vector<Peer> Peers;                            // "peers"
  std::vector<std::string> ManagedNetworkInterfaces;  // "managed_network_interfaces", left out when empty
  std::vector<std::string> ManagedRoutes;             // "managed_routes", left out when empty
  Time LastUpdatedAt{};                               // "last_updated_at"
  std::optional<api::Profile> Profile;                // "profile", left out when unset
};

}  // namespace quorvel::api
