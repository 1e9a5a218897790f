#pragma once

// The connection URL TablePlus opens.

#include <string>
#include <string_view>

#include "lib/errors/error.h"

namespace quorvel::launch::clients::tableplus {

// "<scheme>://<host>:<port>[/<dbName>]?Environment=local&name=<name>"; "mssql" and "sqlserver"
// use the scheme "sqlserver". The database and resource names are percent-encoded; a kind that
// is no URL scheme (it leads the program's only argument, so "-" would make it an option), a
// host that is no host name and a port out of range are refused.
Result<std::string> Configure(std::string_view db, std::string_view name, std::string_view host, int port,
                              std::string_view dbName);

}  // namespace quorvel::launch::clients::tableplus
