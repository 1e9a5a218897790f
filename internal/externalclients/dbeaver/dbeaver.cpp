/*
 * Builds DBeaver's "-con" connection text from host, port, database and a driver name picked from
 * the database kind.
 */
#include "internal/externalclients/dbeaver/dbeaver.h"

#include <fmt/format.h>

namespace quorvel::dbeaver {
namespace {

std::string_view Driver(std::string_view db) {
  if (db == "mssql") return "microsoft";
  if (db == "postgres") return "postgresql";
  // Every kind other than mssql and postgres, including unknown ones, gets mariadb.
  return "mariadb";
}

}  // namespace

std::string Configure(std::string_view db, std::string_view host, int port, std::string_view dbName) {
  return fmt::format("host={}|port={}|database={}|driver={}|user=placeholder|savePassword=true|"
                     "openConsole=true|prop.useSSL=false",
                     host, port, dbName, Driver(db));
}

}  // namespace quorvel::dbeaver
