#pragma once

// The connection URL TablePlus opens.

#include <string>
#include <string_view>

namespace quorvel::tableplus {

// "<scheme>://<host>:<port>[/<dbName>]?Environment=local&name=<name>"; "mssql" and "sqlserver"
// use the scheme "sqlserver".
std::string Configure(std::string_view db, std::string_view name, std::string_view host, int port,
                      std::string_view dbName);

}  // namespace quorvel::tableplus
