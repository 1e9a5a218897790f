/*
 * Builds a TablePlus connection URL after checking scheme, host and port with safetext,
 * percent-encoding the resource name and the database name.
 */
#include "internal/externalclients/tableplus/tableplus.h"

#include <fmt/format.h>

#include "internal/externalclients/safetext/safetext.h"

namespace quorvel::tableplus {

Result<std::string> Configure(std::string_view db, std::string_view name, std::string_view host, int port,
                              std::string_view dbName) {
  // Both mssql and sqlserver map to the sqlserver scheme. Any other kind is used as the scheme as
  // it is and then checked.
  std::string_view scheme = (db == "mssql" || db == "sqlserver") ? std::string_view("sqlserver") : db;
  if (auto checked = safetext::CheckURLScheme(scheme); !checked) return std::unexpected(checked.error());
  if (auto checked = safetext::CheckHost(host); !checked) return std::unexpected(checked.error());
  if (auto checked = safetext::CheckPort(port); !checked) return std::unexpected(checked.error());

  const std::string authority = fmt::format("{}:{}", safetext::URLHost(host), port);
  const std::string query = "Environment=local&name=" + safetext::PercentEncode(name);
  if (!dbName.empty()) {
    return fmt::format("{}://{}/{}?{}", scheme, authority, safetext::PercentEncode(dbName), query);
  }
  return fmt::format("{}://{}?{}", scheme, authority, query);
}

}  // namespace quorvel::tableplus
