/*
 * Tests DataSourcesXML output against golden files and against the URL and driver text for each
 * kind, then tests Configure's folder layout, permissions, reuse and error messages. Configure
 * runs under a temporary HOME whose .quorvel folder the fixture creates, and ScopedEnv holds the
 * HOME change for the test.
 */
#include "internal/externalclients/datagrip/datagrip.h"

#include <sys/stat.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "lib/exec/test_support.h"

namespace quorvel::datagrip {
namespace {

using exec::testing::ReadFile;

std::string Golden(const std::string& name) { return ReadFile(std::string(QUORVEL_DATAGRIP_TESTDATA) + "/" + name); }

// Returns only the permission bits of path, or 0 when stat fails, so a missing file fails the mode
// checks instead of aborting the test.
unsigned Mode(const std::string& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) return 0;
  return status.st_mode & 0777;
}

TEST(DataGripTest, DocumentsMatchTheGoldenFilesByteForByte) {
  // A database name containing '&' is compared byte for byte, so any change in how it is written
  // into the document shows here.
  auto postgres = DataSourcesXML({.Type = "postgres", .Name = "pg", .Host = "pg-host", .Port = 5432, .Database = "sales&co"});
  ASSERT_TRUE(postgres) << postgres.error().Message();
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
    // Only the postgres document carries driver-properties; the other kinds must not.
    EXPECT_EQ(xml->find("driver-properties") != std::string::npos, c.type == "postgres") << *xml;
    // The data source is named database@host, so an empty database yields just "@h".
    EXPECT_NE(xml->find("<data-source name=\"" + c.database + "@h\">"), std::string::npos) << *xml;
  }
  // "sqlserver" is refused here even though TablePlus accepts it. The empty type fails with the
  // same message ending in nothing.
  for (const char* unsupported : {"sqlserver", "oracle", ""}) {
    auto xml = DataSourcesXML({.Type = unsupported, .Host = "h", .Port = 1});
    ASSERT_FALSE(xml);
    EXPECT_EQ(xml.error().Message(), std::string("unsupported database type: ") + unsupported);
  }
}

class DataGripConfigureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(dir_ / "home/.quorvel");
    env_.Set("HOME", dir_ / "home");
  }
  std::string Quorvel() const { return dir_ / "home/.quorvel"; }

  exec::testing::TempDir dir_;
  exec::testing::ScopedEnv env_;
};

TEST_F(DataGripConfigureTest, WritesOneProjectPerResourceInsideTheQuorvelFolder) {
  // The same "team/../db" serves as both name and host. The expected folder has its slashes turned
  // into underscores, so the project stays directly inside .quorvel.
  auto folder = Configure("postgres", "team/../db", "team/../db", 5432, "sales");
  ASSERT_TRUE(folder) << folder.error().Message();
  EXPECT_EQ(*folder, Quorvel() + "/datagrip_team_.._db");
  const std::string file = *folder + "/.idea/dataSources.xml";
  // The file matches DataSourcesXML with no Name set, so the name passed to Configure only picks
  // the folder.
  EXPECT_EQ(ReadFile(file), DataSourcesXML({.Type = "postgres", .Host = "team/../db", .Port = 5432, .Database = "sales"}).value());
  // The project folders are private to the user (0700) and the file is 0600.
  EXPECT_EQ(Mode(*folder), 0700u);
  EXPECT_EQ(Mode(*folder + "/.idea"), 0700u);
  EXPECT_EQ(Mode(file), 0600u);

  // Reused and overwritten at the next launch.
  ASSERT_TRUE(Configure("postgres", "team/../db", "team/../db", 6543, ""));
  EXPECT_NE(ReadFile(file).find("jdbc:postgresql://team/../db:6543<"), std::string::npos);
}

TEST_F(DataGripConfigureTest, Failures) {
  EXPECT_EQ(Configure("sqlserver", "n", "h", 1, "").error().Message(),
            "failed to generate DataGrip dataSources.xml: unsupported database type: sqlserver");

  // Removing .quorvel makes the mkdir of the project folder fail, which shows Configure does not
  // create missing parent folders.
  std::filesystem::remove(Quorvel());
  auto missing = Configure("mysql", "n", "h", 3306, "");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Message(), "failed to create directory " + Quorvel() + "/datagrip_n: mkdir " + Quorvel() +
                                           "/datagrip_n: No such file or directory");

  // With HOME unset, Configure fails before touching any file.
  env_.Set("HOME", std::nullopt);
  EXPECT_EQ(Configure("mysql", "n", "h", 3306, "").error().Message(), "failed to get home dir: $HOME is not defined");
}

}  // namespace
}  // namespace quorvel::datagrip
