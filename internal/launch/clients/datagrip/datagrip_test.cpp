/*
 * Tests the DataGrip document and project writer. Generated documents must match golden files byte
 * for byte. URLs and drivers are checked per engine, and unsupported types are refused by name. A
 * fixture points $HOME at a temporary folder to check folder layout, permissions, overwriting and
 * failure messages. Hostile database names and hosts must either be refused or read back from the
 * written URL exactly as given. ReadBack parses the XML and the URL to get what a JDBC client
 * would connect to.
 */
#include "internal/launch/clients/datagrip/datagrip.h"

#include <sys/stat.h>

#include <filesystem>
#include <optional>

#include <gtest/gtest.h>

#include <pugixml.hpp>

#include "internal/launch/clients/safetext/url_testing.h"
#include "lib/exec/test_support.h"
#include "lib/testsupport/status_matchers.h"

namespace quorvel::launch::clients::datagrip {
namespace {

using ::quorvel::test::IsOk;

using exec::test::ReadFile;

// Golden files are read from the folder named by QUORVEL_DATAGRIP_TESTDATA.
std::string Golden(const std::string& name) { return ReadFile(std::string(QUORVEL_DATAGRIP_TESTDATA) + "/" + name); }

unsigned Mode(const std::string& path) {
  struct stat status {};
  // Returns 0 when stat fails, so a missing path never matches an expected mode.
  if (::stat(path.c_str(), &status) != 0) return 0;
  return status.st_mode & 0777;
}

TEST(DataGripTest, DocumentsMatchTheGoldenFilesByteForByte) {
  auto postgres =
      DataSourcesXML({.Type = "postgres", .Name = "pg", .Host = "pg-host", .Port = 5432, .Database = "sales&co"});
  ASSERT_TRUE(postgres) << postgres.error().Message();
  // "sales&co" checks both URL encoding and XML escaping against the stored bytes.
  EXPECT_EQ(*postgres, Golden("postgres.golden.xml"));

  auto mssql = DataSourcesXML({.Type = "mssql", .Name = "sql", .Host = "sql-host", .Port = 1433});
  ASSERT_TRUE(mssql) << mssql.error().Message();
  EXPECT_EQ(*mssql, Golden("mssql.golden.xml"));
}

TEST(DataGripTest, UrlAndDriverPerKind) {
  const struct {
    std::string type, database, url, driver;
  } cases[] = {
      {"mysql", "", "jdbc:mysql://h:3306", "com.mysql.cj.jdbc.Driver"},
      {"mysql", "shop", "jdbc:mysql://h:3306/shop", "com.mysql.cj.jdbc.Driver"},
      {"mssql", "crm", "jdbc:sqlserver://h:3306;databaseName=crm", "com.microsoft.sqlserver.jdbc.SQLServerDriver"},
      {"postgres", "", "jdbc:postgresql://h:3306", "org.postgresql.Driver"},
  };
  for (const auto& c : cases) {
    auto xml = DataSourcesXML({.Type = c.type, .Name = "n", .Host = "h", .Port = 3306, .Database = c.database});
    ASSERT_TRUE(xml) << c.type;
    EXPECT_NE(xml->find("<jdbc-url>" + c.url + "</jdbc-url>"), std::string::npos) << *xml;
    EXPECT_NE(xml->find("<jdbc-driver>" + c.driver + "</jdbc-driver>"), std::string::npos) << *xml;
    // driver-properties must appear for postgres and for no other engine.
    EXPECT_EQ(xml->find("driver-properties") != std::string::npos, c.type == "postgres") << *xml;
    // The source name takes the raw database name, and is "@h" when the database is empty.
    EXPECT_NE(xml->find("<data-source name=\"" + c.database + "@h\">"), std::string::npos) << *xml;
  }
  // Only "mssql" names SQL Server. "sqlserver" and the empty type are refused with their own
  // spelling in the message.
  for (const char* unsupported : {"sqlserver", "oracle", ""}) {
    auto xml = DataSourcesXML({.Type = unsupported, .Host = "h", .Port = 1});
    ASSERT_FALSE(xml);
    EXPECT_EQ(xml.error().Message(), std::string("unsupported database type: ") + unsupported);
  }
}

class DataGripConfigureTest : public ::testing::Test {
 protected:
  // Each test gets its own home, with .quorvel already created, because Configure does not create
  // that folder.
  void SetUp() override {
    std::filesystem::create_directories(dir_ / "home/.quorvel");
    env_.Set("HOME", dir_ / "home");
  }
  std::string Quorvel() const { return dir_ / "home/.quorvel"; }

  exec::test::TempDir dir_;
  exec::test::ScopedEnv env_;
};

TEST_F(DataGripConfigureTest, WritesOneProjectPerResourceInsideTheQuorvelFolder) {
  auto folder = Configure("postgres", "team/../db", "db", 5432, "sales");
  ASSERT_TRUE(folder) << folder.error().Message();
  // Slashes in the resource name are replaced, so "../" cannot leave .quorvel.
  EXPECT_EQ(*folder, Quorvel() + "/datagrip_team_.._db");
  const std::string file = *folder + "/.idea/dataSources.xml";
  EXPECT_EQ(ReadFile(file),
            DataSourcesXML({.Type = "postgres", .Host = "db", .Port = 5432, .Database = "sales"}).value());
  EXPECT_EQ(Mode(*folder), 0700u);
  EXPECT_EQ(Mode(*folder + "/.idea"), 0700u);
  EXPECT_EQ(Mode(file), 0600u);

  // Reused and overwritten at the next launch.
  ASSERT_THAT(Configure("postgres", "team/../db", "db", 6543, ""), IsOk());
  // Port 6543 followed directly by "<" shows the URL has no database part after the rewrite.
  EXPECT_NE(ReadFile(file).find("jdbc:postgresql://db:6543<"), std::string::npos);
}

TEST_F(DataGripConfigureTest, Failures) {
  EXPECT_EQ(Configure("sqlserver", "n", "h", 1, "").error().Message(),
            "failed to generate DataGrip dataSources.xml: unsupported database type: sqlserver");

  // With .quorvel removed, creating datagrip_n fails with ENOENT, because EnsureFolder makes only
  // one level.
  std::filesystem::remove(Quorvel());
  auto missing = Configure("mysql", "n", "h", 3306, "");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Message(), "failed to create directory " + Quorvel() + "/datagrip_n: mkdir " + Quorvel() +
                                           "/datagrip_n: No such file or directory");

  // Unsetting HOME is checked after the folder case, because it fails before any folder is made.
  env_.Set("HOME", std::nullopt);
  EXPECT_EQ(Configure("mysql", "n", "h", 3306, "").error().Message(), "failed to get home dir: $HOME is not defined");
}

TEST_F(DataGripConfigureTest, RefusedNamesWriteNothing) {
  // The cases cover a NUL in the middle, a control character, a host carrying a path and query,
  // and a line feed in the database name.
  const struct {
    std::string name, host, database;
  } cases[] = {
      {std::string("db\0x", 4), "db", ""},
      {"db\x01", "db", ""},
      {"db", "evil.example:5432/x?socketFactory=y", ""},
      {"db", "db", "a\nb"},
  };
  for (const auto& c : cases) {
    auto folder = Configure("postgres", c.name, c.host, 5432, c.database);
    ASSERT_FALSE(folder) << *folder;
    EXPECT_TRUE(folder.error().Message().starts_with("failed to generate DataGrip dataSources.xml: invalid "))
        << folder.error().Message();
  }
  // Every refusal happens in DataSourcesXML, before EnsureFolder, so .quorvel stays empty.
  EXPECT_TRUE(std::filesystem::is_empty(Quorvel()));
}

// What a JDBC client would connect to, read back from the written document.
struct Target {
  std::string host, port, database, source_name;
  size_t query_fields = 0;
};

std::optional<Target> ReadBack(const std::string& xml) {
  pugi::xml_document document;
  if (!document.load_string(xml.c_str())) return std::nullopt;
  pugi::xml_node source = document.child("project").child("component").child("data-source");
  const std::string url = source.child_value("jdbc-url");
  if (!url.starts_with("jdbc:")) return std::nullopt;
  Target target;
  target.source_name = source.attribute("name").value();
  // substr(5) drops "jdbc:" so the rest parses as an ordinary URL.
  auto parsed = clients::safetext::test::ParseURL(url.substr(5));
  if (!parsed) return std::nullopt;
  target.host = parsed->host;
  target.port = parsed->port;
  // The leading "/" of the path is dropped, so the database compares directly with the name that
  // was given.
  target.database = parsed->path.empty() ? "" : parsed->path.substr(1);
  target.query_fields = parsed->query_fields;
  return target;
}

// Every hostile name is refused with an error, or the document is well-formed XML whose URL
// names exactly the intended host, port and database with no extra property.
TEST(DataGripTest, HostileNamesAreRefusedOrReadBackExactly) {
  const std::string kHostile[] = {
      "a|b",
      "x?socketFactory=org.example.F&socketFactoryArg=http://evil.example/x",
      "a;integratedSecurity=true",
      "a&b",
      "a#b",
      "u@evil.example",
      "a/b",
      "a b",
      "'q'\"d\"<x>",
      "a\nb",
      "a\x01b",
      std::string("a\0b", 3),
      "-x",
      "caf\xe9",
      "caf\xc3\xa9",
      "\xef\xbf\xbf",
  };
  for (const std::string type : {"postgres", "mysql"}) {
    for (const std::string& hostile : kHostile) {
      SCOPED_TRACE(type + ": " + hostile);
      auto xml = DataSourcesXML({.Type = type, .Name = "n", .Host = "db.internal", .Port = 5432, .Database = hostile});
      // A refusal must come from the database-name check. Anything accepted must read back exactly
      // as it was given.
      if (!xml) {
        EXPECT_TRUE(xml.error().Message().starts_with("invalid database name")) << xml.error().Message();
        continue;
      }
      auto target = ReadBack(*xml);
      ASSERT_TRUE(target.has_value()) << *xml;
      EXPECT_EQ(target->host, "db.internal");
      EXPECT_EQ(target->port, "5432");
      EXPECT_EQ(target->database, hostile);
      // A name such as "x?socketFactory=..." must stay inside the path and add no query field.
      EXPECT_EQ(target->query_fields, 0u);
      EXPECT_EQ(target->source_name, hostile + "@db.internal");
    }
  }

  // SQL Server's properties: the name ends up after "databaseName=" and can add no property.
  for (const std::string& hostile : kHostile) {
    SCOPED_TRACE("mssql: " + hostile);
    auto xml = DataSourcesXML({.Type = "mssql", .Name = "n", .Host = "db.internal", .Port = 1433, .Database = hostile});
    if (!xml) continue;
    pugi::xml_document document;
    ASSERT_TRUE(document.load_string(xml->c_str()));
    EXPECT_EQ(std::string(document.child("project").child("component").child("data-source").child_value("jdbc-url")),
              "jdbc:sqlserver://db.internal:1433;databaseName=" + hostile);
    EXPECT_EQ(hostile.find_first_of(";={}"), std::string::npos);
  }

  // Hosts with a port, path, space, leading "-", "@", "/" or ";" are all refused by CheckHost.
  for (const std::string host : {"evil.example:5432/x?socketFactory=y", "a b", "-h", "a@b", "a/b", "a;b"}) {
    auto xml = DataSourcesXML({.Type = "postgres", .Name = "n", .Host = host, .Port = 5432, .Database = "d"});
    ASSERT_FALSE(xml.has_value()) << host;
    EXPECT_TRUE(xml.error().Message().starts_with("invalid host")) << xml.error().Message();
  }
  auto ipv6 = DataSourcesXML({.Type = "mysql", .Name = "n", .Host = "2001:db8::1", .Port = 3306, .Database = "d"});
  ASSERT_TRUE(ipv6.has_value());
  EXPECT_EQ(ReadBack(*ipv6)->host, "[2001:db8::1]");
}

}  // namespace
}  // namespace quorvel::launch::clients::datagrip
