// The file's exact layout: members in declaration order, two-blank indent, HTML characters and
// the line and paragraph separators escaped, invalid UTF-8 replaced so the file always reads back.

#include <nlohmann/json.hpp>

#include "internal/settings/preference.h"
#include "lib/text/json_quote.h"

namespace quorvel::settings {
namespace {

void AppendString(std::string& out, std::string_view s) {
  text::AppendJsonQuoted(out, s, {.short_backspace_and_form_feed = true});
}

class ObjectWriter {
 public:
  ObjectWriter(std::string& out, int level) : out_(out), level_(level) {}

  void Member(std::string_view key) {
    out_ += first_ ? "{\n" : ",\n";
    first_ = false;
    out_.append(2 * (level_ + 1), ' ');
    AppendString(out_, key);
    out_ += ": ";
  }
  void String(std::string_view key, std::string_view value) {
    Member(key);
    AppendString(out_, value);
  }
  void End() {
    if (first_) {
      out_ += "{}";
      return;
    }
    out_ += '\n';
    out_.append(2 * level_, ' ');
    out_ += '}';
  }

 private:
  std::string& out_;
  int level_;
  bool first_ = true;
};

// A kept value in the file's own layout and escaping.
void AppendValue(std::string& out, const nlohmann::ordered_json& value, int level) {
  if (value.is_object()) {
    ObjectWriter object(out, level);
    for (const auto& [key, item] : value.items()) {
      object.Member(key);
      AppendValue(out, item, level + 1);
    }
    object.End();
  } else if (value.is_array()) {
    if (value.empty()) {
      out += "[]";
      return;
    }
    out += "[\n";
    for (size_t i = 0; i < value.size(); ++i) {
      out.append(2 * (level + 1), ' ');
      AppendValue(out, value[i], level + 1);
      out += i + 1 < value.size() ? ",\n" : "\n";
    }
    out.append(2 * level, ' ');
    out += ']';
  } else if (value.is_string()) {
    AppendString(out, value.get_ref<const std::string&>());
  } else {
    out += value.dump();  // number, true, false or null
  }
}

// `json` is compact JSON text that a read kept; text that does not parse (set by hand) is left out.
void AppendKept(std::string& out, ObjectWriter& object, std::string_view key, const std::string& json, int level) {
  auto value = nlohmann::ordered_json::parse(json, nullptr, false);
  if (value.is_discarded()) return;
  object.Member(key);
  AppendValue(out, value, level);
}

void AppendKeptMembers(std::string& out, ObjectWriter& object, const KeptMembers& members, int level) {
  for (const auto& [key, json] : members) AppendKept(out, object, key, json, level);
}

void AppendOrg(std::string& out, const Org& org, int level) {
  ObjectWriter object(out, level);
  object.String("id", org.ID);
  object.String("subdomain", org.Subdomain);
  object.String("last_used", org.LastUsed.Format());
  AppendKeptMembers(out, object, org.Unknown, level + 1);
  object.End();
}

void AppendSocket(std::string& out, const Socket& socket, int level) {
  ObjectWriter object(out, level);
  object.String("name", socket.Name);
  object.String("last_used", socket.LastUsed.Format());
  object.String("socket_type", socket.SocketType);
  object.String("username", socket.Username);
  object.String("ssh_client", socket.SshClient);
  object.String("database_name", socket.DatabaseName);
  object.String("database_client", socket.DatabaseClient);
  object.String("vnc_client", socket.VncClient);
  AppendKeptMembers(out, object, socket.Unknown, level + 1);
  object.End();
}

// Readable and unreadable entries together, in ascending byte order of their keys (std::map).
template <class Value, class AppendEntry>
void AppendTable(std::string& out, const std::map<std::string, Value>& table,
                 const std::map<std::string, std::string>& unreadable, int level, AppendEntry append) {
  ObjectWriter object(out, level);
  auto kept = unreadable.begin();
  for (const auto& [key, value] : table) {
    for (; kept != unreadable.end() && kept->first < key; ++kept) {
      AppendKept(out, object, kept->first, kept->second, level + 1);
    }
    if (kept != unreadable.end() && kept->first == key) ++kept;  // the readable entry wins
    object.Member(key);
    append(out, value, level + 1);
  }
  for (; kept != unreadable.end(); ++kept) AppendKept(out, object, kept->first, kept->second, level + 1);
  object.End();
}

}  // namespace

std::string Encode(const Data& data) {
  std::string out;
  ObjectWriter root(out, 0);
  root.Member("orgs");
  AppendTable(out, data.Orgs, data.UnreadableOrgs, 1, AppendOrg);
  root.Member("sockets");
  AppendTable(out, data.Sockets, data.UnreadableSockets, 1, AppendSocket);
  AppendKeptMembers(out, root, data.Unknown, 1);
  root.End();
  out += '\n';
  return out;
}

}  // namespace quorvel::settings
