#pragma once

// The connection string DBeaver takes with "-con".

#include <string>
#include <string_view>

#include "lib/errors/error.h"

namespace quorvel::launch::clients::dbeaver {

// "host=...|port=...|database=...|driver=...|user=placeholder|savePassword=true|openConsole=true|prop.useSSL=false"
//
// The format has no escape: "|" starts another field (a database name could add driver
// properties) and "=" divides name from value, so a database name holding either is refused, as
// is a host that is no host name, a port out of range and any control character.
Result<std::string> Configure(std::string_view db, std::string_view host, int port, std::string_view dbName);

}  // namespace quorvel::launch::clients::dbeaver
