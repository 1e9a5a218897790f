// Reading the file leniently: the first JSON value only, member names matched exactly or else
// without regard to letter case, null meaning "nothing here". Unknown members and entries that
// cannot be read are kept aside, as they were, for the next write.

#include <span>
#include <sstream>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "internal/settings/preference.h"
#include "lib/lenientjson/lenient_json.h"
#include "lib/text/excerpt.h"

namespace quorvel::settings {
namespace {

// Members are visited in the file's order, so of two naming one field the later wins.
using json = nlohmann::ordered_json;

// Index of the member that `key` names among `names`; -1 for an unknown member.
int FindMember(std::span<const std::string_view> names, std::string_view key) {
  const auto index = lenientjson::MatchKey(names, key);
  return index ? static_cast<int>(*index) : -1;
}

Error TypeError(const json& value, std::string_view what, std::string_view key) {
  return Error(fmt::format("cannot decode {} into {} \"{}\"", value.type_name(), what, text::Excerpt(key)));
}

Status DecodeString(const json& value, std::string_view key, std::string& into) {
  if (!lenientjson::Read(value, into)) return std::unexpected(TypeError(value, "text member", key));
  return {};
}

Status DecodeTime(const json& value, std::string_view key, Timestamp& into) {
  if (value.is_null()) return {};
  if (!value.is_string()) return std::unexpected(TypeError(value, "time member", key));
  auto parsed = Timestamp::Parse(value.get_ref<const std::string&>());
  if (!parsed) return std::unexpected(parsed.error());
  into = *parsed;
  return {};
}

Status DecodeOrg(const json& value, std::string_view key, Org& org) {
  if (value.is_null()) return {};
  if (!value.is_object()) return std::unexpected(TypeError(value, "organization", key));
  static constexpr std::array<std::string_view, 3> kNames{"id", "subdomain", "last_used"};
  for (const auto& [member, item] : value.items()) {
    Status status;
    switch (FindMember(kNames, member)) {
      case 0: status = DecodeString(item, member, org.ID); break;
      case 1: status = DecodeString(item, member, org.Subdomain); break;
      case 2: status = DecodeTime(item, member, org.LastUsed); break;
      default: org.Unknown.emplace_back(member, item.dump()); break;
    }
    if (!status) return status;
  }
  return {};
}

Status DecodeSocket(const json& value, std::string_view key, Socket& socket) {
  if (value.is_null()) return {};
  if (!value.is_object()) return std::unexpected(TypeError(value, "socket", key));
  static constexpr std::array<std::string_view, 8> kNames{
      "name", "last_used", "socket_type", "username", "ssh_client", "database_name", "database_client", "vnc_client"};
  std::string* const texts[] = {&socket.Name,           nullptr,           &socket.SocketType,
                                &socket.Username,       &socket.SshClient, &socket.DatabaseName,
                                &socket.DatabaseClient, &socket.VncClient};
  for (const auto& [member, item] : value.items()) {
    int index = FindMember(kNames, member);
    if (index < 0) {
      socket.Unknown.emplace_back(member, item.dump());
      continue;
    }
    Status status = index == 1 ? DecodeTime(item, member, socket.LastUsed) : DecodeString(item, member, *texts[index]);
    if (!status) return status;
  }
  return {};
}

// An entry that cannot be read is kept aside as it was, so that one entry written by another
// program neither hides the others nor gets lost at the next write.
template <class Value, class DecodeValue>
Status DecodeTable(const json& value, std::string_view key, std::map<std::string, Value>& table,
                   std::map<std::string, std::string>& unreadable, DecodeValue decode) {
  if (value.is_null()) {
    table.clear();
    unreadable.clear();
    return {};
  }
  if (!value.is_object()) return std::unexpected(TypeError(value, "table", key));
  for (const auto& [entry_key, item] : value.items()) {
    Value entry{};
    if (decode(item, entry_key, entry)) {
      unreadable.erase(entry_key);
      table[entry_key] = std::move(entry);
    } else {
      table.erase(entry_key);
      unreadable[entry_key] = item.dump();
    }
  }
  return {};
}

// Whether the first value of `text` nests deeper than kMaxNesting (strings are skipped).
bool TooDeep(std::string_view text) {
  int depth = 0;
  bool in_string = false, escaped = false;
  for (char c : text) {
    if (in_string) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '{' || c == '[') {
      if (++depth > kMaxNesting) return true;
    } else if ((c == '}' || c == ']') && --depth <= 0) {
      return false;
    }
  }
  return false;
}

}  // namespace

Status Decode(std::string_view text, Data& data) {
  if (TooDeep(text)) return Fail(fmt::format("nested deeper than {} levels", kMaxNesting));
  json document;
  try {
    // A hand edit in a legacy encoding must not make the whole file unreadable.
    std::istringstream stream{lenientjson::RepairUtf8(text)};
    stream >> document;  // the first value; whatever follows it is not read
  } catch (const json::exception& e) {
    return Fail(lenientjson::ExcerptParseError(e.what()));
  }
  if (document.is_null()) return {};
  if (!document.is_object()) return Fail(fmt::format("cannot decode {} into preferences", document.type_name()));

  static constexpr std::array<std::string_view, 2> kNames{"orgs", "sockets"};
  data.Unknown.clear();
  for (const auto& [member, item] : document.items()) {
    Status status;
    switch (FindMember(kNames, member)) {
      case 0: status = DecodeTable(item, member, data.Orgs, data.UnreadableOrgs, DecodeOrg); break;
      case 1: status = DecodeTable(item, member, data.Sockets, data.UnreadableSockets, DecodeSocket); break;
      default: data.Unknown.emplace_back(member, item.dump()); break;
    }
    if (!status) return status;
  }
  return {};
}

}  // namespace quorvel::settings
