/*
 * Gives each record exchanged with the local service a constant table of lenientjson fields,
 * pairing member pointers with JSON keys, and a FieldsOf overload that returns that table as a
 * span. Each overload takes only a std::type_identity tag, so generic code can pick a record's
 * table from its type alone, without a value. Records nested inside others, such as Service inside
 * Peer inside StateResponse, have tables of their own. Time members go through TimeCodec, which
 * reads RFC 3339 text with ParseRFC3339 and writes it with FormatRFC3339.
 */
#pragma once

// The JSON key of every field of the service's records, one table per record, in writing order.
// Reading and writing both go by these tables; a member in no table (the device key's private
// parts) is neither read nor written.

#include <span>
#include <type_traits>

#include <nlohmann/json.hpp>

#include "internal/service/records.h"
#include "internal/service/rfc3339.h"
#include "lib/lenientjson/field.h"

namespace quorvel::service {

// Times as RFC 3339 text, with or without a fraction of seconds.
struct TimeCodec {
  // A JSON null counts as success and leaves `out` as it was, so a null time keeps the member's
  // prior value instead of failing the record.
  static Status Read(const lenientjson::Scalar& value, Time& out) {
    if (value.kind == lenientjson::Scalar::Kind::kNull) return {};
    // Only strings can hold a time. Numbers, booleans and other non-string values get the
    // library's wrong-value error, described as "a time".
    if (value.kind != lenientjson::Scalar::Kind::kString) return lenientjson::WrongValue(value, "a time");
    auto parsed = ParseRFC3339(*value.text);
    // The parser's error goes out unchanged, so the message already quotes the text and says which
    // part was bad.
    if (!parsed) return std::unexpected(parsed.error());
    // `out` is written only after a full parse, so a bad string never leaves a half-set time.
    out = *parsed;
    return {};
  }
  // Writing always gives UTC text ending in "Z". A time outside the nanosecond clock's range is
  // written as the nearest end of that range.
  static nlohmann::ordered_json Write(const Time& value) { return FormatRFC3339(value); }
};

using lenientjson::Field;
using lenientjson::Member;
// Short name for the empty-value policy that some Member entries pass to lenientjson.
inline constexpr auto kLeftOutWhenEmpty = lenientjson::WhenEmpty::kLeftOut;

// Request bodies.

inline constexpr Field<PayloadClientToken> kPayloadClientTokenFields[] = {Member<&PayloadClientToken::Token>("token")};
// The tag carries only the type, so each record gets a distinct overload. The returned span views
// a static array and stays valid for the whole program.
constexpr std::span<const Field<PayloadClientToken>> FieldsOf(std::type_identity<PayloadClientToken>) {
  return kPayloadClientTokenFields;
}
inline constexpr Field<PayloadExitNode> kPayloadExitNodeFields[] = {Member<&PayloadExitNode::ExitNode>("exit_node")};
constexpr std::span<const Field<PayloadExitNode>> FieldsOf(std::type_identity<PayloadExitNode>) {
  return kPayloadExitNodeFields;
}
inline constexpr Field<PayloadOrg> kPayloadOrgFields[] = {Member<&PayloadOrg::Org>("org")};
constexpr std::span<const Field<PayloadOrg>> FieldsOf(std::type_identity<PayloadOrg>) { return kPayloadOrgFields; }
inline constexpr Field<PayloadRegisterDevice> kPayloadRegisterDeviceFields[] = {
    Member<&PayloadRegisterDevice::Token>("token")};
constexpr std::span<const Field<PayloadRegisterDevice>> FieldsOf(std::type_identity<PayloadRegisterDevice>) {
  return kPayloadRegisterDeviceFields;
}
inline constexpr Field<PayloadServiceStatus> kPayloadServiceStatusFields[] = {
    Member<&PayloadServiceStatus::Running>("running")};
constexpr std::span<const Field<PayloadServiceStatus>> FieldsOf(std::type_identity<PayloadServiceStatus>) {
  return kPayloadServiceStatusFields;
}

// Small replies.

inline constexpr Field<VersionResponse> kVersionResponseFields[] = {Member<&VersionResponse::Version>("version"),
                                                                    Member<&VersionResponse::Date>("date")};
constexpr std::span<const Field<VersionResponse>> FieldsOf(std::type_identity<VersionResponse>) {
  return kVersionResponseFields;
}
inline constexpr Field<StatusResponse> kStatusResponseFields[] = {Member<&StatusResponse::Running>("running")};
constexpr std::span<const Field<StatusResponse>> FieldsOf(std::type_identity<StatusResponse>) {
  return kStatusResponseFields;
}
inline constexpr Field<VpnStateResponse> kVpnStateResponseFields[] = {Member<&VpnStateResponse::State>("state")};
constexpr std::span<const Field<VpnStateResponse>> FieldsOf(std::type_identity<VpnStateResponse>) {
  return kVpnStateResponseFields;
}
inline constexpr Field<OrgsResponse> kOrgsResponseFields[] = {Member<&OrgsResponse::Current>("current"),
                                                              Member<&OrgsResponse::Orgs>("orgs")};
constexpr std::span<const Field<OrgsResponse>> FieldsOf(std::type_identity<OrgsResponse>) {
  return kOrgsResponseFields;
}
inline constexpr Field<OrgDetails> kOrgDetailsFields[] = {Member<&OrgDetails::Name>("name"),
                                                          Member<&OrgDetails::UUID>("uuid"),
                                                          Member<&OrgDetails::OrgCaCert>("org_ca_cert")};
constexpr std::span<const Field<OrgDetails>> FieldsOf(std::type_identity<OrgDetails>) { return kOrgDetailsFields; }
// Camel case, unlike every other record.
inline constexpr Field<ProfileResponse> kProfileResponseFields[] = {
    Member<&ProfileResponse::ProfileImageURL>("profileImageUrl"),
    Member<&ProfileResponse::ProfileName>("profileName"),
    Member<&ProfileResponse::ProfileEmail>("profileEmail"),
};
constexpr std::span<const Field<ProfileResponse>> FieldsOf(std::type_identity<ProfileResponse>) {
  return kProfileResponseFields;
}
inline constexpr Field<ExitNodeResponse> kExitNodeResponseFields[] = {Member<&ExitNodeResponse::ExitNode>("exit_node")};
constexpr std::span<const Field<ExitNodeResponse>> FieldsOf(std::type_identity<ExitNodeResponse>) {
  return kExitNodeResponseFields;
}
inline constexpr Field<ExitNodesResponse> kExitNodesResponseFields[] = {
    Member<&ExitNodesResponse::ExitNodes>("exit_nodes")};
constexpr std::span<const Field<ExitNodesResponse>> FieldsOf(std::type_identity<ExitNodesResponse>) {
  return kExitNodesResponseFields;
}
// Expiry is plain text here, not a Time, so it is read and written as a string without TimeCodec,
// unlike Key::ExpiresAt.
inline constexpr Field<KeyExpiryResponse> kKeyExpiryResponseFields[] = {
    Member<&KeyExpiryResponse::Expiry>("expiry"),
    Member<&KeyExpiryResponse::SecondsUntilExpiry>("seconds_until_expiry"),
};
constexpr std::span<const Field<KeyExpiryResponse>> FieldsOf(std::type_identity<KeyExpiryResponse>) {
  return kKeyExpiryResponseFields;
}

// The device state, innermost records first.

inline constexpr Field<IPMetadata> kIPMetadataFields[] = {
    Member<&IPMetadata::CountryName>("country_name"), Member<&IPMetadata::CountryCode>("country_code"),
    Member<&IPMetadata::RegionName>("region_name"),   Member<&IPMetadata::RegionCode>("region_code"),
    Member<&IPMetadata::CityName>("city_name"),       Member<&IPMetadata::Latitude>("latitude"),
    Member<&IPMetadata::Longitude>("longitude"),      Member<&IPMetadata::ISP>("isp"),
};
// Latitude and longitude are floats. Every other IPMetadata field is text.
constexpr std::span<const Field<IPMetadata>> FieldsOf(std::type_identity<IPMetadata>) { return kIPMetadataFields; }

inline constexpr Field<PublicIP> kPublicIPFields[] = {
    Member<&PublicIP::IPAddress>("ip_address"),
    Member<&PublicIP::Type>("type"),
    Member<&PublicIP::Metadata>("metadata"),
};
constexpr std::span<const Field<PublicIP>> FieldsOf(std::type_identity<PublicIP>) { return kPublicIPFields; }

// Among Service's fields, only subnet_routes carries the empty-value policy. Tags is a
// string-to-string map, and public_ips is a list that uses the PublicIP table.
inline constexpr Field<Service> kServiceFields[] = {
    Member<&Service::Name>("name"),
    Member<&Service::Type>("type"),
    Member<&Service::IPv4Address>("ipv4_address"),
    Member<&Service::IPv6Address>("ipv6_address"),
    Member<&Service::SubnetRoutes>("subnet_routes", kLeftOutWhenEmpty),
    Member<&Service::DnsName>("dns_name"),
    Member<&Service::UpstreamType>("upstream_type"),
    Member<&Service::UpstreamPort>("upstream_port"),
    Member<&Service::HasUpstreamUsername>("has_upstream_username"),
    Member<&Service::UpstreamSSHType>("upstream_ssh_type"),
    Member<&Service::Tags>("tags"),
    Member<&Service::PublicIPs>("public_ips"),
};
constexpr std::span<const Field<Service>> FieldsOf(std::type_identity<Service>) { return kServiceFields; }

// services holds each peer's Service records and is read and written through the Service table.
inline constexpr Field<Peer> kPeerFields[] = {
    Member<&Peer::Name>("name"),
    Member<&Peer::PublicKey>("public_key"),
    Member<&Peer::EndpointUDP4>("endpoint_udp4"),
    Member<&Peer::PersistentKeepaliveInterval>("persistent_keepalive_interval"),
    Member<&Peer::IPv4Address>("ipv4_address"),
    Member<&Peer::IPv6Address>("ipv6_address"),
    Member<&Peer::Services>("services"),
};
constexpr std::span<const Field<Peer>> FieldsOf(std::type_identity<Peer>) { return kPeerFields; }

// PrivateKey and RuntimeKey are in no table: they never travel in JSON, even when the service sends them.
inline constexpr Field<Key> kKeyFields[] = {
    Member<&Key::PublicKey>("public_key"),
    Member<&Key::ExpiresAt, TimeCodec>("expires_at", kLeftOutWhenEmpty),
};
constexpr std::span<const Field<Key>> FieldsOf(std::type_identity<Key>) { return kKeyFields; }

// All four profile keys carry the empty-value policy, unlike ProfileResponse, whose keys carry
// none.
inline constexpr Field<Profile> kProfileFields[] = {
    Member<&Profile::ImageURL>("image_url", kLeftOutWhenEmpty),
    Member<&Profile::Name>("name", kLeftOutWhenEmpty),
    Member<&Profile::Email>("email", kLeftOutWhenEmpty),
    Member<&Profile::OrgSubdomain>("org_subdomain", kLeftOutWhenEmpty),
};
constexpr std::span<const Field<Profile>> FieldsOf(std::type_identity<Profile>) { return kProfileFields; }

// key and profile are nested records that use the Key and Profile tables. last_updated_at is a
// plain Time, so the epoch stands for unset, while Profile is optional.
inline constexpr Field<StateResponse> kStateResponseFields[] = {
    Member<&StateResponse::DeviceID>("device_id"),
    Member<&StateResponse::SelfIPv4>("self_ip_v4"),
    Member<&StateResponse::SelfIPv6>("self_ip_v6"),
    Member<&StateResponse::NetworkCIDRv4>("network_cidr_v4"),
    Member<&StateResponse::NetworkCIDRv6>("network_cidr_v6"),
    Member<&StateResponse::ResourcesCIDRv4>("resources_cidr_v4"),
    Member<&StateResponse::ResourcesCIDRv6>("resources_cidr_v6"),
    Member<&StateResponse::Key>("key"),
    Member<&StateResponse::Peers>("peers"),
    Member<&StateResponse::ManagedNetworkInterfaces>("managed_network_interfaces", kLeftOutWhenEmpty),
    Member<&StateResponse::ManagedRoutes>("managed_routes", kLeftOutWhenEmpty),
    Member<&StateResponse::LastUpdatedAt, TimeCodec>("last_updated_at"),
    Member<&StateResponse::Profile>("profile", kLeftOutWhenEmpty),
};
constexpr std::span<const Field<StateResponse>> FieldsOf(std::type_identity<StateResponse>) {
  return kStateResponseFields;
}

}  // namespace quorvel::service
