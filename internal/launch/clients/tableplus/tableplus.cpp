/*
 * Builds the TablePlus connection URL: the scheme, host and port each pass a safetext check first,
 * and the database and resource names are percent-encoded, so no input can add URL parts.
 */
#include "internal/launch/clients/tableplus/tableplus.h"

#include <fmt/format.h>

#include "internal/launch/clients/safetext/safetext.h"

namespace quorvel::launch::clients::tableplus {

Result<std::string> Configure(std::string_view db, std::string_view name, std::string_view host, int port,
                              std::string_view dbName) {
  std::string_view scheme = (db == "mssql" || db == "sqlserver") ? std::string_view("sqlserver") : db;
  if (auto checked = clients::safetext::CheckURLScheme(scheme); !checked) return std::unexpected(checked.error());
  if (auto checked = clients::safetext::CheckHost(host); !checked) return std::unexpected(checked.error());
  if (auto checked = clients::safetext::CheckPort(port); !checked) return std::unexpected(checked.error());

  const std::string authority = fmt::format("{}:{}", clients::safetext::URLHost(host), port);
  // Encoding keeps a name like "a&name=evil" from adding query fields of its own.
  const std::string query = "Environment=local&name=" + clients::safetext::PercentEncode(name);
  if (!dbName.empty()) {
    return fmt::format("{}://{}/{}?{}", scheme, authority, clients::safetext::PercentEncode(dbName), query);
  }
  return fmt::format("{}://{}?{}", scheme, authority, query);
}

}  // namespace quorvel::launch::clients::tableplus
