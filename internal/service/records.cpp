/*
 * Derives values from a Service: its connection port from type and engine, and the country code of
 * its first public address.
 */
#include "internal/service/records.h"

namespace quorvel::service {

std::uint32_t Service::Port() const {
  const auto or_default = [this](std::uint32_t well_known) { return UpstreamPort != 0 ? UpstreamPort : well_known; };
  // Matches are exact and case-sensitive, so "SSH" or an engine named "Postgres" falls through to
  // 0.
  if (Type == "ssh") return or_default(22);
  if (Type == "database") {
    if (UpstreamType == "mssql") return or_default(1433);
    if (UpstreamType == "mysql") return or_default(3306);
    if (UpstreamType == "postgres") return or_default(5432);
  }
  return 0;
}

std::string Service::CountryCode() const {
  return PublicIPs.empty() ? std::string() : PublicIPs.front().Metadata.CountryCode;
}

}  // namespace quorvel::service
