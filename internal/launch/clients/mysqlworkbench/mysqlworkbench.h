#pragma once

// MySQL Workbench's connections.xml holding the one connection being opened.

#include <string>
#include <string_view>

#include "lib/errors/error.h"

namespace quorvel::launch::clients::mysqlworkbench {

// Writes ~/.quorvel/mysqlworkbench/connections.xml (replacing the file as a whole) and returns
// the folder. ~/.quorvel itself must exist.
Result<std::string> Configure(std::string_view name, std::string_view host, int port, std::string_view dbName);

// The connections.xml document with a fresh random connection id. Values that CheckValues
// refuses are refused.
Result<std::string> ConnectionsXML(std::string_view name, std::string_view host, int port, std::string_view dbName);

// Refuses a host that is no host name, a port out of range and names with control characters or
// text that is not UTF-8. The launcher checks with it before anything is written or started.
Status CheckValues(std::string_view name, std::string_view host, int port, std::string_view dbName);

}  // namespace quorvel::launch::clients::mysqlworkbench
