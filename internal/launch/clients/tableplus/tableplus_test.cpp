/*
 * Checks Configure by parsing its URLs back: the expected form for each kind, that hostile
 * database and resource names return unchanged as path and query, and that bad kinds, hosts and
 * ports are refused.
 */
#include "internal/launch/clients/tableplus/tableplus.h"

#include <gtest/gtest.h>

#include "internal/launch/clients/safetext/url_testing.h"

namespace quorvel::launch::clients::tableplus {
namespace {

using clients::safetext::test::ParseURL;

// Covers both SQL Server spellings, a plain kind, and a database name whose space is encoded as
// %20.
TEST(TablePlusTest, UrlPerKindWithAndWithoutDatabase) {
  const struct {
    std::string db, dbName, expected;
  } cases[] = {
      {"mssql", "crm", "sqlserver://sql-1:1433/crm?Environment=local&name=sql-1"},
      {"sqlserver", "", "sqlserver://sql-1:1433?Environment=local&name=sql-1"},
      {"postgres", "", "postgres://sql-1:1433?Environment=local&name=sql-1"},
      {"mysql", "a b", "mysql://sql-1:1433/a%20b?Environment=local&name=sql-1"},
  };
  for (const auto& c : cases) EXPECT_EQ(Configure(c.db, "sql-1", "sql-1", 1433, c.dbName), c.expected) << c.db;
}

// Every hostile name reads back as exactly the intended database and resource name, with no
// other query field; a kind or host that cannot be written safely is refused.
TEST(TablePlusTest, HostileNamesAreEncodedOrRefused) {
  const std::string kHostile[] = {
      "a|b",
      "x?socketFactory=y",
      "a;integratedSecurity=true",
      "a&name=evil",
      "a#frag",
      "u@evil.example",
      "a/b/../c",
      "a b",
      "'q'\"d\"",
      "a\nb",
      std::string("a\0b", 3),
      "-x",
      "caf\xe9",
      "caf\xc3\xa9",
      "%41",
  };
  for (const std::string& hostile : kHostile) {
    SCOPED_TRACE(hostile);
    // Each string is tried once as the database name and once as the resource name, with the other
    // held to a plain value.
    for (const bool as_database : {true, false}) {
      const std::string dbName = as_database ? hostile : "sales";
      const std::string name = as_database ? "res" : hostile;
      auto url = Configure("postgres", name, "db.internal", 5432, dbName);
      ASSERT_TRUE(url.has_value()) << url.error().Message();
      auto parsed = ParseURL(*url);
      ASSERT_TRUE(parsed.has_value()) << *url;
      EXPECT_EQ(parsed->scheme, "postgres");
      EXPECT_EQ(parsed->host, "db.internal");
      EXPECT_EQ(parsed->port, "5432");
      EXPECT_EQ(parsed->path, "/" + dbName);
      // Two fields means the hostile name injected no query field of its own.
      EXPECT_EQ(parsed->query_fields, 2u) << *url;
      EXPECT_EQ(parsed->query["Environment"], "local");
      EXPECT_EQ(parsed->query["name"], name);
    }
  }

  // An IPv6 host is written in brackets, so its colons are not read as the port separator.
  auto ipv6 = Configure("mysql", "r", "2001:db8::1", 3306, "");
  ASSERT_TRUE(ipv6.has_value());
  EXPECT_EQ(ParseURL(*ipv6)->host, "[2001:db8::1]");

  // Refused: an option-like, spaced or empty kind; a host that carries a port, path, user or
  // leading dash; a port of -1 or 70000.
  const struct {
    std::string db, host;
    int port;
  } refused[] = {
      {"-oProxyCommand=x", "h", 1},
      {"a b", "h", 1},
      {"", "h", 1},
      {"postgres", "evil.example:5432/x?a=b", 1},
      {"postgres", "a@b", 1},
      {"postgres", "-h", 1},
      {"postgres", "h", -1},
      {"postgres", "h", 70000},
  };
  for (const auto& c : refused) {
    auto url = Configure(c.db, "r", c.host, c.port, "d");
    EXPECT_FALSE(url.has_value()) << c.db << " " << c.host << " " << c.port << ": " << *url;
  }
}

}  // namespace
}  // namespace quorvel::launch::clients::tableplus
