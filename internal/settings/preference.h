#pragma once

// The user's remembered choices in preference.json: organizations used and, per resource
// (socket), the client last used to open it. A plain record without a lock; its holder decides
// when to read and write and serialises access when it shares the record.

#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/settings/timestamp.h"
#include "lib/errors/error.h"

namespace quorvel::settings {

// Stands for an absent value in IDs, subdomains and names.
inline constexpr std::string_view kNil = "<nil>";

// JSON members the tray does not understand, in the file's order: each name with its value as
// compact JSON text. They are written back after the members the tray knows, so that what
// another program (or a newer tray) wrote survives our writes.
using KeptMembers = std::vector<std::pair<std::string, std::string>>;

struct Org {
  std::string ID{};
  std::string Subdomain{};
  Timestamp LastUsed{};
  KeptMembers Unknown{};

  bool operator==(const Org&) const = default;
};

struct Socket {
  std::string Name{};
  Timestamp LastUsed{};
  std::string SocketType{};  // "ssh", "vnc", "database" or another type name
  std::string Username{};
  std::string SshClient{};
  std::string DatabaseName{};
  std::string DatabaseClient{};
  std::string VncClient{};
  KeptMembers Unknown{};

  bool operator==(const Socket&) const = default;
};

// Organizations, most recently used first.
struct Orgs {
  std::vector<Org> entries{};

  std::vector<std::string> Subdomains() const;
};

struct Data {
  std::map<std::string, settings::Org> Orgs{};        // by organization ID
  std::map<std::string, settings::Socket> Sockets{};  // by socket name
  // Entries the tray cannot read (a member of the wrong type, a time that is no RFC 3339 text),
  // by key, as compact JSON text: left out of every look-up, written back as they are, and
  // replaced only when the tray stores an entry under the same key.
  std::map<std::string, std::string> UnreadableOrgs{};
  std::map<std::string, std::string> UnreadableSockets{};
  KeptMembers Unknown{};  // top-level members other than "orgs" and "sockets"
  // The symbolic link that stood at the file's place when this data was read (its text as
  // readlink gives it), if any. Only the link found there at the process's first look at the
  // file is read and written through, and only to a regular file of this user's (preferences
  // kept with the user's other dotfiles); a write then replaces the link's target and keeps the
  // link. A link put there since is neither read nor followed: a write replaces it by the file
  // and leaves its target untouched. Not part of the data's value.
  std::optional<std::string> ReadThroughLink{};

  // The stored organization, or a new unstored one with this ID and LastUsed now.
  settings::Org Org(std::string_view id) const;
  // Stores the organization, or only refreshes LastUsed of an existing one.
  void SetOrg(const settings::Org& org);
  settings::Orgs RecentlyUsedOrgs(int n) const;

  std::optional<settings::Socket> Socket(std::string_view name) const;
  // Stores a new socket, or copies into the stored one only the fields of the given socket's
  // type; LastUsed becomes now either way.
  void SetSocket(const settings::Socket& socket);
  // Latest first; all of them unless 0 < n < count.
  std::vector<settings::Socket> RecentlyUsedSockets(int n) const;

  // Client settings for a resource without any, from the values most used by sockets of its type.
  std::optional<settings::Socket> SuggestSocket(std::string_view name, std::string_view socketType) const;
  std::optional<settings::Socket> GetOrSuggestSocket(std::string_view name, std::string_view socketType) const;

  // The contents only: where the data was read from does not count.
  bool operator==(const Data& other) const;
};

// The largest preferences file read (far above any real one) and the deepest nesting decoded.
inline constexpr std::size_t kMaxFileBytes = 8u << 20;
inline constexpr int kMaxNesting = 64;

// Reads the preferences file. A missing file is empty data and no error. On failure the result
// still holds usable data: empty tables, or what was decoded before the failure. Only a regular
// file within kMaxFileBytes is read; invalid UTF-8 in it reads as U+FFFD.
struct ReadResult {
  Data data;
  std::optional<Error> error{};
};
ReadResult Read();

// Writes the whole file by replacing it (temporary file in the same folder, then rename), so an
// interrupted write leaves the previous file whole; temporary files that an earlier, interrupted
// write left behind are removed. Holds the folder's advisory lock while it writes. A symbolic
// link at the file's place is written through only when it is data.ReadThroughLink.
Status Write(const Data& data);

// Read, change and write as one step under the folder's advisory lock, so that writers in other
// processes and threads lose nothing. `change` gets what Read would return and gives the data to
// write, or nothing to leave the file as it is. Errors are those of Write, or "failed to lock
// <folder>: ..." when another writer holds the lock for more than a few seconds.
Status Update(const std::function<std::optional<Data>(ReadResult read)>& change);

// The file's contents for `data`, byte for byte.
std::string Encode(const Data& data);
// Decodes `text` into `data` (members found replace its tables); on failure `data` keeps what
// was decoded so far.
Status Decode(std::string_view text, Data& data);

// Where the file lives; computed at every read and write.
Result<std::string> FilePath();

// The system operations behind the file's location, replaceable so tests and other callers can
// redirect them without touching the algorithm. Not synchronised: replace them before use.
struct SystemOperations {
  std::function<Result<std::string>()> UserConfigDir;
  std::function<Result<std::string>()> UserHomeDir;
  std::function<Status(const std::string& path, unsigned mode)> MakeDir;
  // The last step of a write: moves the finished temporary file over the target.
  std::function<Status(const std::string& from, const std::string& to)> Rename;
};
SystemOperations& System();
// The operations that use the real environment and file system.
SystemOperations DefaultSystemOperations();

}  // namespace quorvel::settings
