/*
 * Converts a Service's PublicIPs into the GUI's protobuf messages, one IPAddressWithMetadata per
 * entry in the same order, copying each metadata field across unchanged.
 */
#include "internal/service/records.h"
#include "internal/gui/proto/gui.pb.h"

namespace quorvel::service {

std::vector<protos::IPAddressWithMetadata> Service::PublicIPsProtobufType() const {
  std::vector<protos::IPAddressWithMetadata> out;
  out.reserve(PublicIPs.size());
  for (const auto& ip : PublicIPs) {
    auto& message = out.emplace_back();
    message.set_ip_address(ip.IPAddress);
    // Only the exact text "ipv6" maps to IPV6. Any other Type, including an empty or differently
    // cased one, becomes IPV4.
    message.set_type(ip.Type == "ipv6" ? protos::IPV6 : protos::IPV4);
    auto* metadata = message.mutable_metadata();
    metadata->set_country_name(ip.Metadata.CountryName);
    metadata->set_country_code(ip.Metadata.CountryCode);
    metadata->set_region_name(ip.Metadata.RegionName);
    metadata->set_region_code(ip.Metadata.RegionCode);
    metadata->set_city_name(ip.Metadata.CityName);
    metadata->set_latitude(ip.Metadata.Latitude);
    metadata->set_longitude(ip.Metadata.Longitude);
    metadata->set_isp(ip.Metadata.ISP);
  }
  return out;
}

}  // namespace quorvel::service
