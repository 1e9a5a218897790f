/*
 * Keeps the in-memory preference record: orgs keyed by ID and sockets keyed by name, each stamped
 * with its time of last use. The setters stamp the current time and drop any unreadable raw entry
 * held under the same key. The listers leave out entries without a usable subdomain or name and
 * return the rest newest first. SuggestSocket builds a socket for a new name from the most common
 * per-type client values already stored for that socket type.
 */
#include <algorithm>
#include <array>

#include "internal/settings/preference.h"

namespace quorvel::settings {
namespace {

// Both the empty string and the nil marker count as absent.
bool Present(std::string_view value) { return !value.empty() && value != kNil; }

// The client fields that belong to a socket type; none for types without a client choice.
std::vector<std::string Socket::*> FieldsOfType(std::string_view socketType) {
  // Member pointers let SetSocket and SuggestSocket treat each per-type field the same way. A type
  // such as "http" yields no fields, so it merges nothing and gets no suggestion.
  if (socketType == "ssh") return {&Socket::Username, &Socket::SshClient};
  if (socketType == "vnc") return {&Socket::VncClient};
  if (socketType == "database") return {&Socket::DatabaseName, &Socket::DatabaseClient};
  return {};
}

template <class Entry>
std::vector<Entry> LatestFirst(std::vector<Entry> entries, int n) {
  std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.LastUsed > b.LastUsed; });
  // A limit of zero or less means no limit. For example, five entries with n = 2 keep the two
  // newest, and with n = 0 or -1 keep all five.
  if (n > 0 && static_cast<size_t>(n) < entries.size()) entries.resize(static_cast<size_t>(n));
  return entries;
}

}  // namespace

std::vector<std::string> Orgs::Subdomains() const {
  std::vector<std::string> subdomains;
  subdomains.reserve(entries.size());
  for (const auto& org : entries) subdomains.push_back(org.Subdomain);
  return subdomains;
}

settings::Org Data::Org(std::string_view id) const {
  if (auto it = Orgs.find(std::string(id)); it != Orgs.end()) return it->second;
  // An unknown ID yields a fresh record stamped now, but that record is not inserted, so the map
  // is unchanged.
  return settings::Org{.ID = std::string(id), .Subdomain = "", .LastUsed = Timestamp::Now()};
}

void Data::SetOrg(const settings::Org& org) {
  // Records whose ID or subdomain is the nil marker are refused silently.
  if (org.ID == kNil || org.Subdomain == kNil) return;
  if (auto it = Orgs.find(org.ID); it != Orgs.end()) {
    // An org that is already stored keeps its subdomain; only its time of use is refreshed.
    it->second.LastUsed = Timestamp::Now();
    return;
  }
  settings::Org stored = org;
  stored.LastUsed = Timestamp::Now();
  UnreadableOrgs.erase(org.ID);  // the entry stored now takes the unreadable one's place
  Orgs[org.ID] = std::move(stored);
}

settings::Orgs Data::RecentlyUsedOrgs(int n) const {
  std::vector<settings::Org> used;
  for (const auto& [id, org] : Orgs) {
    if (Present(org.Subdomain)) used.push_back(org);
  }
  return settings::Orgs{LatestFirst(std::move(used), n)};
}

std::optional<settings::Socket> Data::Socket(std::string_view name) const {
  if (auto it = Sockets.find(std::string(name)); it != Sockets.end()) return it->second;
  return std::nullopt;
}

void Data::SetSocket(const settings::Socket& socket) {
  auto it = Sockets.find(socket.Name);
  if (it == Sockets.end()) {
    settings::Socket stored = socket;
    stored.LastUsed = Timestamp::Now();
    UnreadableSockets.erase(socket.Name);  // the entry stored now takes the unreadable one's place
    Sockets[socket.Name] = std::move(stored);
    return;
  }
  settings::Socket& stored = it->second;
  // On an existing socket, only the fields of the given type are copied, empty values included.
  // The stored SocketType and all other fields stay as they were.
  for (auto field : FieldsOfType(socket.SocketType)) stored.*field = socket.*field;
  stored.LastUsed = Timestamp::Now();
}

std::vector<settings::Socket> Data::RecentlyUsedSockets(int n) const {
  std::vector<settings::Socket> used;
  for (const auto& [name, socket] : Sockets) {
    if (Present(socket.Name)) used.push_back(socket);
  }
  return LatestFirst(std::move(used), n);
}

std::optional<settings::Socket> Data::SuggestSocket(std::string_view name, std::string_view socketType) const {
  auto fields = FieldsOfType(socketType);
  if (fields.empty()) return std::nullopt;

  settings::Socket suggestion;
  suggestion.Name = std::string(name);
  suggestion.SocketType = std::string(socketType);
  for (auto field : fields) {
    std::map<std::string, int> counts;
    for (const auto& [key, socket] : Sockets) {
      if (socket.SocketType == socketType) ++counts[socket.*field];
    }
    // The empty value is the pick unless another value is strictly more frequent.
    std::string pick;
    // Example: two empty usernames and two "a" tie, so the empty pick stands; a third "a" is
    // needed to win.
    int pick_count = counts.contains("") ? counts[""] : 0;
    for (const auto& [value, count] : counts) {
      if (count > pick_count) {
        pick = value;
        pick_count = count;
      }
    }
    // One field without a non-empty favourite rejects the whole suggestion.
    if (pick.empty()) return std::nullopt;
    suggestion.*field = std::move(pick);
  }
  return suggestion;
}

bool Data::operator==(const Data& other) const {
  return Orgs == other.Orgs && Sockets == other.Sockets && UnreadableOrgs == other.UnreadableOrgs &&
         UnreadableSockets == other.UnreadableSockets && Unknown == other.Unknown;
}

std::optional<settings::Socket> Data::GetOrSuggestSocket(std::string_view name, std::string_view socketType) const {
  // A stored socket wins whatever its type; only a name that is not stored falls through to a
  // suggestion.
  if (auto stored = Socket(name)) return stored;
  return SuggestSocket(name, socketType);
}

}  // namespace quorvel::settings
