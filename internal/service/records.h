#pragma once

// The records exchanged with the local background service: request bodies, replies and the
// device state with its peers, services and public addresses. Plain values, copied freely.
// Their JSON keys and reading and writing rules live in record_fields.h and json_codec.h.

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

namespace quorvel::service {

// A point in time with nanosecond precision. The zero value (the epoch) stands for "unset".
using Time = std::chrono::sys_time<std::chrono::nanoseconds>;

// Request bodies.

struct PayloadClientToken {
  std::string Token;
};

struct PayloadExitNode {
  std::string ExitNode;
};

struct PayloadOrg {
  std::string Org;
};

struct PayloadRegisterDevice {
  std::string Token;
};

struct PayloadServiceStatus {
  bool Running = false;
};

// Small replies.

struct VersionResponse {
  std::string Version;
  std::string Date;
};

struct StatusResponse {
  bool Running = false;
};

struct VpnStateResponse {
  std::string State;
};

struct OrgsResponse {
  std::string Current;
  std::vector<std::string> Orgs;
};

struct OrgDetails {
  std::string Name;
  std::string UUID;
  std::string OrgCaCert;  // the organization's CA certificate, PEM

  bool operator==(const OrgDetails&) const = default;
};

struct ProfileResponse {
  std::string ProfileImageURL;
  std::string ProfileName;
  std::string ProfileEmail;
};

struct ExitNodeResponse {
  std::string ExitNode;
};

struct ExitNodesResponse {
  std::vector<std::string> ExitNodes;
};

struct KeyExpiryResponse {
  std::string Expiry;  // an RFC 3339 time
  std::int64_t SecondsUntilExpiry = 0;
};

// The device state.

struct IPMetadata {
  std::string CountryName;
  std::string CountryCode;
  std::string RegionName;
  std::string RegionCode;
  std::string CityName;
  float Latitude = 0;
  float Longitude = 0;
  std::string ISP;
};

struct PublicIP {
  std::string IPAddress;
  std::string Type;  // "ipv4" or "ipv6"
  IPMetadata Metadata;
};

// One resource, exit node or subnet router offered by a peer.
struct Service {
  std::string Name;
  std::string Type;
  std::string IPv4Address;
  std::string IPv6Address;
  std::vector<std::string> SubnetRoutes;
  std::string DnsName;
  std::string UpstreamType;
  std::uint32_t UpstreamPort = 0;
  bool HasUpstreamUsername = false;
  std::string UpstreamSSHType;
  std::map<std::string, std::string> Tags;
  std::vector<PublicIP> PublicIPs;

  // The port a client connects to: the upstream port of ssh and of the known database engines,
  // with their well-known default when unset; 0 for everything else.
  std::uint32_t Port() const;
  // The public addresses as GUI messages, in order. Needs "internal/gui/proto/gui.pb.h" to use.
  std::vector<protos::IPAddressWithMetadata> PublicIPsProtobufType() const;
  // Country code of the first public address, "" when there is none.
  std::string CountryCode() const;
};

struct Peer {
  std::string Name;
  std::string PublicKey;
  std::string EndpointUDP4;
  std::int64_t PersistentKeepaliveInterval = 0;
  std::string IPv4Address;
  std::string IPv6Address;
  std::vector<Service> Services;
};

// The device key. The private parts never travel in JSON, even when the service sends them.
struct Key {
  std::string PrivateKey;  // not in JSON
  std::string PublicKey;
  std::optional<Time> ExpiresAt;
  std::optional<nacl::PrivateKey> RuntimeKey;  // not in JSON
};

struct Profile {
  std::string ImageURL;
  std::string Name;
  std::string Email;
  std::string OrgSubdomain;
};

struct StateResponse {
  std::string DeviceID;
  std::string SelfIPv4;
  std::string SelfIPv6;
  std::string NetworkCIDRv4;
  std::string NetworkCIDRv6;
  std::string ResourcesCIDRv4;
  std::string ResourcesCIDRv6;
  service::Key Key;
  std::vector<Peer> Peers;
  std::vector<std::string> ManagedNetworkInterfaces;
  std::vector<std::string> ManagedRoutes;
  Time LastUpdatedAt{};
  std::optional<service::Profile> Profile;
};

}  // namespace quorvel::service
