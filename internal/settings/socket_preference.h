#pragma once

// The launchers' and the resource menu's view of the preferences: one process-wide cached copy
// of the preference data, the client chosen per resource, and the recently used resources.
// Every operation is safe from any thread; they are serialised on one lock.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/settings/preference.h"
#include "lib/errors/error.h"

namespace quorvel::settings {

// A resource's saved client choice as the launchers see it.
struct Preference {
  std::string Name{};
  std::string SocketType{};
  std::string Username{};        // "ssh"
  std::string SshClient{};       // "ssh"
  std::string DatabaseName{};    // "database"
  std::string DatabaseClient{};  // "database"
  std::string VncClient{};       // "vnc"
  std::string SnowflakeClient{};
  std::string SnowflakeWarehouse{};
  std::string SnowflakeSchema{};
  std::string SnowflakeRole{};

  bool operator==(const Preference&) const = default;
};

// Names of the recently used resources, latest first.
struct RecentlyUsedSockets {
  std::vector<std::string> Sockets{};

  std::size_t Length() const { return Sockets.size(); }
  // The name at `index`, or empty text when the index is out of range.
  std::string GetSocketAt(std::size_t index) const;
};

// The saved choice for a resource of type "ssh", "vnc" or "database" (never none for those:
// without a saved choice the client fields are empty); none for any other type.
std::optional<Preference> FindPreference(std::string_view socketName, std::string_view socketType);

// Remembers a client choice after a successful launch and writes the file. A failure is only
// printed as a warning on standard error.
void SavePreference(const Preference& preference);

// Records the use of a resource straight into the file (read afresh, merged, written).
Status WritePreference(const settings::Socket& socket);

RecentlyUsedSockets GetRecentlyUsedSockets(int n);

// Reloads the cache from the file; on failure prints a warning and keeps the previous cache.
void ReloadPreference();

// Forgets the cache, as at process start.
void ResetForTesting();

}  // namespace quorvel::settings
