#include "internal/settings/snowflake_preference.h"

namespace quorvel::settings {

std::optional<Preference> FindSnowflakePreference(const std::string& name, const std::string& type) {
  if (auto preference = FindPreference(name, type)) return preference;

  // A database lookup answers with the stored socket's own type, which tells a Snowflake entry
  // apart from a database or a resource without any entry.
  auto stored = FindPreference(name, "database");
  if (!stored || stored->SocketType != "snowflake") return std::nullopt;
  Preference choice;
  choice.Name = stored->Name;
  choice.SocketType = stored->SocketType;
  choice.DatabaseName = stored->DatabaseName;
  choice.SnowflakeClient = stored->DatabaseClient;
  return choice;
}

}  // namespace quorvel::settings
