/*
 * Checks the whole connection text for each database kind, including an empty database name and an
 * unknown kind.
 */
#include "internal/externalclients/dbeaver/dbeaver.h"

#include <gtest/gtest.h>

namespace quorvel::dbeaver {
namespace {

TEST(DBeaverTest, SpecificationPerKind) {
  // The expected strings differ only in database and driver; host and port stay fixed at h and
  // 5432.
  const struct {
    std::string db, dbName, expected;
  } cases[] = {
      {"postgres", "sales",
       "host=h|port=5432|database=sales|driver=postgresql|user=placeholder|savePassword=true|openConsole=true|"
       "prop.useSSL=false"},
      {"mssql", "", "host=h|port=5432|database=|driver=microsoft|user=placeholder|savePassword=true|openConsole=true|"
                    "prop.useSSL=false"},
      {"mysql", "", "host=h|port=5432|database=|driver=mariadb|user=placeholder|savePassword=true|openConsole=true|"
                    "prop.useSSL=false"},
      {"oracle", "x", "host=h|port=5432|database=x|driver=mariadb|user=placeholder|savePassword=true|openConsole=true|"
                      "prop.useSSL=false"},
  };
  // An unknown kind such as oracle falls back to the mariadb driver instead of failing.
  for (const auto& c : cases) EXPECT_EQ(Configure(c.db, "h", 5432, c.dbName), c.expected) << c.db;
}

}  // namespace
}  // namespace quorvel::dbeaver
