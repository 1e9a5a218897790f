/*
 * Checks Service's derived values against tables of inputs: the port from type, engine and
 * upstream port, the first address's country code, and the conversion of public addresses into GUI
 * messages.
 */
#include "internal/service/records.h"

#include <gtest/gtest.h>

#include "internal/gui/proto/gui.pb.h"

namespace quorvel::service {
namespace {

// The rows cover a set port overriding each default, each default on its own, an unknown engine
// giving 0 even with a port set, and case-sensitive matching of type and engine.
TEST(ServicePort, FollowsTypeAndEngine) {
  const struct {
    std::string type, upstream_type;
    std::uint32_t upstream_port, want;
  } cases[] = {
      {"ssh", "", 2222, 2222},
      {"ssh", "", 0, 22},
      {"database", "postgres", 0, 5432},
      {"database", "postgres", 6432, 6432},
      {"database", "mysql", 0, 3306},
      {"database", "mssql", 0, 1433},
      {"database", "redis", 6379, 0},
      {"database", "Postgres", 0, 0},
      {"http", "", 8080, 0},
      {"SSH", "", 2222, 0},
      {"vnc", "", 5900, 0},
  };
  for (const auto& c : cases) {
    Service s;
    s.Type = c.type;
    s.UpstreamType = c.upstream_type;
    s.UpstreamPort = c.upstream_port;
    // The streamed type, engine and port name the failing row, since one test runs every case.
    EXPECT_EQ(s.Port(), c.want) << c.type << "/" << c.upstream_type << "/" << c.upstream_port;
  }
}

// An empty address list gives "". With "DE" then "US", only the first entry counts.
TEST(ServiceCountryCode, IsTheFirstAddresssOrEmpty) {
  Service s;
  EXPECT_EQ(s.CountryCode(), "");
  s.PublicIPs.resize(2);
  s.PublicIPs[0].Metadata.CountryCode = "DE";
  s.PublicIPs[1].Metadata.CountryCode = "US";
  EXPECT_EQ(s.CountryCode(), "DE");
}

// The expected values pin the type mapping: only the exact lowercase "ipv6" becomes IPV6, while
// "IPV6", "" and "x" all become IPV4.
TEST(ServicePublicIPsProtobufType, CopiesEveryFieldAndMapsTypeExactly) {
  Service s;
  EXPECT_TRUE(s.PublicIPsProtobufType().empty());
  const IPMetadata meta{"Germany", "DE", "Hesse", "HE", "Frankfurt", 50.5f, 8.25f, "ISP"};
  s.PublicIPs = {{"192.0.2.1", "ipv4", meta}, {"2001:db8::1", "ipv6", {}}, {"2001:db8::2", "IPV6", {}}, {"x", "", {}}};
  const auto out = s.PublicIPsProtobufType();
  ASSERT_EQ(out.size(), 4u);
  EXPECT_EQ(out[0].ip_address(), "192.0.2.1");
  EXPECT_EQ(out[0].type(), protos::IPV4);
  EXPECT_EQ(out[1].type(), protos::IPV6);
  EXPECT_EQ(out[2].type(), protos::IPV4);
  EXPECT_EQ(out[3].type(), protos::IPV4);
  const auto& m = out[0].metadata();
  EXPECT_EQ(m.country_name(), "Germany");
  EXPECT_EQ(m.country_code(), "DE");
  EXPECT_EQ(m.region_name(), "Hesse");
  EXPECT_EQ(m.region_code(), "HE");
  EXPECT_EQ(m.city_name(), "Frankfurt");
  // 50.5 and 8.25 are exact in binary floating point, so exact equality is a sound check here.
  EXPECT_EQ(m.latitude(), 50.5f);
  EXPECT_EQ(m.longitude(), 8.25f);
  EXPECT_EQ(m.isp(), "ISP");
}

}  // namespace
}  // namespace quorvel::service
