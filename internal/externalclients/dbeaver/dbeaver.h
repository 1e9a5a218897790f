#pragma once

// The connection string DBeaver takes with "-con".

#include <string>
#include <string_view>

namespace quorvel::dbeaver {

// "host=...|port=...|database=...|driver=...|user=placeholder|savePassword=true|openConsole=true|prop.useSSL=false"
std::string Configure(std::string_view db, std::string_view host, int port, std::string_view dbName);

}  // namespace quorvel::dbeaver
