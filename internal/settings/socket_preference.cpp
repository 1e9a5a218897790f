#include "internal/settings/socket_preference.h"

#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "lib/plainlog/plainlog.h"

namespace quorvel::settings {
namespace {

// The process-wide cache. Every operation holds `mutex` from start to end, file access
// included, so that no read-merge-write of one thread interleaves with another's.
struct Cache {
  std::mutex mutex;
  std::optional<settings::Data> data;
  // Whether `data` ever came from the file (it stands in as empty data when nothing could be read).
  bool readFromFile = false;
};

Cache& TheCache() {
  static Cache cache;
  return cache;
}

// Entries that cannot be read are kept in the file as they are; said once, not at every reload.
void WarnOfUnreadable(const std::optional<settings::Data>& before, const settings::Data& now) {
  auto warn = [](const std::map<std::string, std::string>& was, const std::map<std::string, std::string>& is,
                 std::string_view table) {
    for (const auto& [key, json] : is) {
      if (was.contains(key)) continue;
      plainlog::Print("WARNING: could not read preference file entry " + std::string(table) + " \"" + key +
                      "\"; it is kept as it is");
    }
  };
  static const std::map<std::string, std::string> kNone;
  warn(before ? before->UnreadableOrgs : kNone, now.UnreadableOrgs, "orgs");
  warn(before ? before->UnreadableSockets : kNone, now.UnreadableSockets, "sockets");
}

void LoadLocked(Cache& cache) {
  auto read = settings::Read();
  if (read.error) {
    plainlog::Print("WARNING: could not read preference file: " + read.error->Message());
    return;
  }
  WarnOfUnreadable(cache.data, read.data);
  cache.data = std::move(read.data);
  cache.readFromFile = true;
}

// The cached data, loaded first when absent; empty data when nothing could ever be read.
settings::Data& DataLocked(Cache& cache) {
  if (!cache.data) LoadLocked(cache);
  if (!cache.data) cache.data.emplace();
  return *cache.data;
}

bool HasPreferences(std::string_view socketType) {
  return socketType == "ssh" || socketType == "vnc" || socketType == "database";
}

}  // namespace

std::string RecentlyUsedSockets::GetSocketAt(std::size_t index) const {
  return index < Sockets.size() ? Sockets[index] : std::string();
}

std::optional<Preference> FindPreference(std::string_view socketName, std::string_view socketType) {
  if (!HasPreferences(socketType)) return std::nullopt;
  Cache& cache = TheCache();
  std::lock_guard lock(cache.mutex);

  settings::Socket socket = DataLocked(cache)
                                  .Socket(socketName)
                                  .value_or(settings::Socket{.Name = std::string(socketName),
                                                               .LastUsed = settings::Timestamp::Now(),
                                                               .SocketType = std::string(socketType)});

  Preference found{.Name = socket.Name, .SocketType = socket.SocketType};
  if (socketType == "ssh") {
    found.Username = socket.Username;
    found.SshClient = socket.SshClient;
  } else if (socketType == "vnc") {
    found.VncClient = socket.VncClient;
  } else {
    found.DatabaseName = socket.DatabaseName;
    found.DatabaseClient = socket.DatabaseClient;
  }
  return found;
}

void SavePreference(const Preference& preference) {
  settings::Socket socket{
      .Name = preference.Name, .LastUsed = settings::Timestamp::Now(), .SocketType = preference.SocketType};
  if (preference.SocketType == "ssh") {
    socket.Username = preference.Username;
    socket.SshClient = preference.SshClient;
  } else if (preference.SocketType == "vnc") {
    socket.VncClient = preference.VncClient;
  } else if (preference.SocketType == "database") {
    socket.DatabaseName = preference.DatabaseName;
    socket.DatabaseClient = preference.DatabaseClient;
  }

  Cache& cache = TheCache();
  std::lock_guard lock(cache.mutex);
  // Merge into the file as it is now, not into a possibly stale cache, so that a use recorded
  // by WritePreference (or by another process) since the last reload is kept; the file stays
  // locked from reading to writing. When the file cannot be read the cache is all there is.
  bool merged = false;
  std::optional<Error> unreadable;
  auto written = settings::Update([&](settings::ReadResult current) -> std::optional<settings::Data> {
    merged = true;
    if (!current.error) {
      cache.data = std::move(current.data);
      cache.readFromFile = true;
    }
    settings::Data& data = DataLocked(cache);
    data.SetSocket(socket);
    if (current.error && !cache.readFromFile) {
      // Nothing of the file was ever read: writing now would replace every saved choice in it
      // with this one. The choice stays in the cache until the file reads again.
      unreadable = std::move(current.error);
      return std::nullopt;
    }
    return data;
  });
  if (!merged) DataLocked(cache).SetSocket(socket);
  if (unreadable) {
    plainlog::Print("WARNING: could not update preference file: " + unreadable->Message());
  } else if (!written) {
    plainlog::Print("WARNING: could not update preference file: " + written.error().Message());
  }
}

Status WritePreference(const settings::Socket& socket) {
  Cache& cache = TheCache();
  std::lock_guard lock(cache.mutex);
  std::optional<Error> unreadable;
  auto written = settings::Update([&](settings::ReadResult read) -> std::optional<settings::Data> {
    if (read.error) {
      unreadable = std::move(read.error);
      return std::nullopt;
    }
    read.data.SetSocket(socket);
    return std::move(read.data);
  });
  if (unreadable) return std::unexpected(*unreadable);
  return written;
}

RecentlyUsedSockets GetRecentlyUsedSockets(int n) {
  Cache& cache = TheCache();
  std::lock_guard lock(cache.mutex);
  RecentlyUsedSockets recent;
  for (const auto& socket : DataLocked(cache).RecentlyUsedSockets(n)) recent.Sockets.push_back(socket.Name);
  return recent;
}

void ReloadPreference() {
  Cache& cache = TheCache();
  std::lock_guard lock(cache.mutex);
  LoadLocked(cache);
}

void ResetForTesting() {
  Cache& cache = TheCache();
  std::lock_guard lock(cache.mutex);
  cache.data.reset();
  cache.readFromFile = false;
}

}  // namespace quorvel::settings
