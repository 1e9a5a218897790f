#pragma once

// Where the Snowflake launcher finds the user's Snowflake choice.
//
// The preferences file has no fields of its own for Snowflake. A resource stored there with the
// socket type "snowflake" carries its client in "database_client" and its database in
// "database_name"; warehouse, schema and role are not stored, so snowsql uses the account's
// defaults for them.

#include <optional>
#include <string>

#include "internal/settings/socket_preference.h"

namespace quorvel::settings {

std::optional<Preference> FindSnowflakePreference(const std::string& name, const std::string& type);

}  // namespace quorvel::settings
