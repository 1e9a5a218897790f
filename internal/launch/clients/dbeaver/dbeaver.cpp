/*
 * Builds the pipe-separated connection string that DBeaver takes with "-con". Configure first runs
 * CheckValues on host, port and database name, and refuses "|" and "=" in the name. It then
 * formats fixed fields with a driver name chosen from the engine. The engine value is never
 * refused: Driver maps any unrecognized value to "mariadb". For example, "mysql" gives
 * "driver=mariadb".
 */
#include "internal/launch/clients/dbeaver/dbeaver.h"

#include <fmt/format.h>

#include "internal/launch/clients/safetext/safetext.h"

namespace quorvel::launch::clients::dbeaver {
namespace {

std::string_view Driver(std::string_view db) {
  if (db == "mssql") return "microsoft";
  if (db == "postgres") return "postgresql";
  return "mariadb";
}

Status CheckValues(std::string_view host, int port, std::string_view dbName) {
  if (auto checked = clients::safetext::CheckHost(host); !checked) return checked;
  if (auto checked = clients::safetext::CheckPort(port); !checked) return checked;
  if (auto checked = clients::safetext::CheckText("database name", dbName); !checked) return checked;
  // The format has no escaping, so a database name like "x|prop.a=b" would add a field and is
  // refused. The host cannot hold these characters once CheckHost accepts it.
  if (dbName.find_first_of("|=") != std::string_view::npos) {
    return Fail(fmt::format("invalid database name {:?}: DBeaver cannot take \"|\" or \"=\" in a value", dbName));
  }
  return {};
}

}  // namespace

Result<std::string> Configure(std::string_view db, std::string_view host, int port, std::string_view dbName) {
  if (auto checked = CheckValues(host, port, dbName); !checked) return std::unexpected(checked.error());
  return fmt::format(
      "host={}|port={}|database={}|driver={}|user=placeholder|savePassword=true|"
      "openConsole=true|prop.useSSL=false",
      host, port, dbName, Driver(db));
}

}  // namespace quorvel::launch::clients::dbeaver
