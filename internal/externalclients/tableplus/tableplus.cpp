#include "internal/externalclients/tableplus/tableplus.h"

#include <fmt/format.h>

namespace quorvel::tableplus {

std::string Configure(std::string_view db, std::string_view name, std::string_view host, int port,
                      std::string_view dbName) {
  std::string_view scheme = (db == "mssql" || db == "sqlserver") ? std::string_view("sqlserver") : db;
  if (!dbName.empty()) {
    return fmt::format("{}://{}:{}/{}?Environment=local&name={}", scheme, host, port, dbName, name);
  }
  return fmt::format("{}://{}:{}?Environment=local&name={}", scheme, host, port, name);
}

}  // namespace quorvel::tableplus
