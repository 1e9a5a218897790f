/*
 * Checks the DBeaver connection string that Configure builds. One table pins the exact text for
 * each engine kind. The other requires every odd host or database name either to be refused with
 * an "invalid ..." error or to read back intact when the string is split on "|" and "=".
 */
#include "internal/launch/clients/dbeaver/dbeaver.h"

#include <gtest/gtest.h>

#include <map>

#include "lib/text/text.h"

namespace quorvel::launch::clients::dbeaver {
namespace {

TEST(DBeaverTest, ConnectionPerKind) {
  // Every row keeps host "h" and port 5432, so only the driver and database fields differ between
  // rows; the "oracle" row expects the same "mariadb" driver as "mysql".
  const struct {
    std::string db, dbName, expected;
  } cases[] = {
      {"postgres", "sales",
       "host=h|port=5432|database=sales|driver=postgresql|user=placeholder|savePassword=true|openConsole=true|"
       "prop.useSSL=false"},
      {"mssql", "",
       "host=h|port=5432|database=|driver=microsoft|user=placeholder|savePassword=true|openConsole=true|"
       "prop.useSSL=false"},
      {"mysql", "",
       "host=h|port=5432|database=|driver=mariadb|user=placeholder|savePassword=true|openConsole=true|"
       "prop.useSSL=false"},
      {"oracle", "x",
       "host=h|port=5432|database=x|driver=mariadb|user=placeholder|savePassword=true|openConsole=true|"
       "prop.useSSL=false"},
  };
  for (const auto& c : cases) {
    auto connection = Configure(c.db, "h", 5432, c.dbName);
    // ASSERT ends the row here when Configure returned an error, before the dereference on the
    // next line.
    ASSERT_TRUE(connection.has_value()) << connection.error().Message();
    EXPECT_EQ(*connection, c.expected) << c.db;
  }
}

// Each hostile value is refused, or the connection reads back as exactly the eight fields
// with the intended host and database.
TEST(DBeaverTest, HostileNamesAreRefusedOrReadBackExactly) {
  const struct {
    std::string host, dbName;
    // `accepted` says whether Configure must succeed; a refused value must never appear in a
    // connection string.
    bool accepted;
  } cases[] = {
      {"h", "db name with 'quotes' \"and\" spaces ? ; & # @ /", true},
      {"h", "caf\xc3\xa9", true},
      {"h", "x|prop.socketFactory=org.example.Factory|socketFactoryArg=http://evil.example/x", false},
      {"h", "a=b", false},
      {"h", std::string("a\0b", 3), false},
      {"h", "a\nb", false},
      {"h", "caf\xe9", false},
      {"h", "-x", true},
      {"h|prop.socketFactory=x", "db", false},
      {"evil.example:5432/x", "db", false},
      {"h x", "db", false},
      {"-h", "db", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host + " / " + c.dbName);
    auto connection = Configure("postgres", c.host, 5432, c.dbName);
    // The streamed text shows whichever came back, the built string or the error message, so a
    // wrong outcome is visible in the failure.
    ASSERT_EQ(connection.has_value(), c.accepted) << (connection ? *connection : connection.error().Message());
    if (!c.accepted) {
      EXPECT_TRUE(connection.error().Message().starts_with("invalid ")) << connection.error().Message();
      continue;
    }
    std::map<std::string, std::string> fields;
    // The string is split the way its fields are separated: parts on "|", then key and value at
    // the first "="; a value holding "|" would show up as an extra part.
    const auto parts = text::Split(*connection, '|');
    for (std::string_view part : parts) {
      const size_t equals = part.find('=');
      ASSERT_NE(equals, std::string_view::npos) << part;
      fields[std::string(part.substr(0, equals))] = std::string(part.substr(equals + 1));
    }
    // Eight parts with eight distinct keys means no field was added or repeated; for example, a
    // database value containing "|prop.x=y" would give nine parts.
    EXPECT_EQ(parts.size(), 8u);
    EXPECT_EQ(fields.size(), 8u);
    EXPECT_EQ(fields["host"], c.host);
    EXPECT_EQ(fields["database"], c.dbName);
    EXPECT_EQ(fields["port"], "5432");
  }
}

}  // namespace
}  // namespace quorvel::launch::clients::dbeaver
