#pragma once

// The DataGrip project for one database resource: a folder whose .idea/dataSources.xml holds the
// resource as a data source.

#include <string>
#include <string_view>

#include "lib/errors/error.h"

namespace quorvel::launch::clients::datagrip {

struct Config {
  std::string Type{};  // database kind: "mssql", "mysql" or "postgres"
  std::string Name{};  // resource name
  std::string Host{};
  int Port = 0;
  std::string Database{};  // may be empty
  std::string CAPath{};
  std::string SSLCertPath{};
  std::string SSLKeyPath{};
};

// Writes ~/.quorvel/datagrip_<name>/.idea/dataSources.xml (replacing the file as a whole) and
// returns the project folder. ~/.quorvel itself must exist.
Result<std::string> Configure(std::string_view db, std::string_view name, std::string_view host, int port,
                              std::string_view dbName);

// The dataSources.xml document; "unsupported database type: <kind>" for other kinds. Values that
// CheckValues refuses are refused.
Result<std::string> DataSourcesXML(const Config& config);

// Refuses what cannot be written safely: a host that is no host name, a port out of range, names
// with control characters or text that is not UTF-8, and for SQL Server a database name with ";",
// "=" or braces. The launcher checks with it before anything is written or started.
Status CheckValues(const Config& config);

}  // namespace quorvel::launch::clients::datagrip
