/*
 * Checks the URL for each database kind, with and without a database name, for a resource both
 * named and hosted as sql-1 on port 1433.
 */
#include "internal/externalclients/tableplus/tableplus.h"

#include <gtest/gtest.h>

namespace quorvel::tableplus {
namespace {

TEST(TablePlusTest, UrlPerKindWithAndWithoutDatabase) {
  const struct {
    // The mssql and sqlserver cases both expect the sqlserver scheme.
    std::string db, dbName, expected;
  } cases[] = {
      {"mssql", "crm", "sqlserver://sql-1:1433/crm?Environment=local&name=sql-1"},
      {"sqlserver", "", "sqlserver://sql-1:1433?Environment=local&name=sql-1"},
      {"postgres", "", "postgres://sql-1:1433?Environment=local&name=sql-1"},
      {"mysql", "a b", "mysql://sql-1:1433/a b?Environment=local&name=sql-1"},
  };
  for (const auto& c : cases) EXPECT_EQ(Configure(c.db, "sql-1", "sql-1", 1433, c.dbName), c.expected) << c.db;
}

}  // namespace
}  // namespace quorvel::tableplus
