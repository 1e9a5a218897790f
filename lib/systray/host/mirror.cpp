/*
 * Turns menu layout and property messages into a Menu of entries keyed by id, and keeps that copy
 * current as updates arrive. ReadLayout walks the nested (ia{sv}av) structure through ReadProps
 * and ReadValue. ApplyLayout and ApplyProperties then change an existing mirror. The Entry
 * accessors read well-known property keys and give defaults when a key is absent. FindPath and
 * Dump walk the tree from the root entry, id 0, through each entry's children list.
 */
#include "lib/systray/host/mirror.h"

#include <algorithm>
#include <functional>
#include <sstream>

#include "lib/systray/wire.h"

namespace quorvel::systray::host {
namespace {

// Removes the entry and then each descendant in its children lists, depth first. An id not in the
// map ends that branch quietly.
void EraseSubtree(Menu& menu, std::int32_t id) {
  auto it = menu.entries.find(id);
  if (it == menu.entries.end()) return;
  // The children list is copied because erasing the entry destroys the vector that `it` points
  // into.
  const auto children = it->second.children;
  menu.entries.erase(it);
  for (std::int32_t child : children) EraseSubtree(menu, child);
}

}  // namespace

// Entry and Menu

std::string Entry::Label() const {
  // Skips the first underscore of each "__" pair, so "A__B_c" becomes "A_B_c". A single underscore
  // is kept, and a missing label gives "".
  auto it = props.find("label");
  if (it == props.end()) return "";
  std::string out;
  const std::string& label = it->second.text;
  for (std::size_t i = 0; i < label.size(); ++i) {
    if (label[i] == '_' && i + 1 < label.size() && label[i + 1] == '_') ++i;
    out += label[i];
  }
  return out;
}

bool Entry::Separator() const {
  auto it = props.find("type");
  return it != props.end() && it->second.text == "separator";
}

// An absent key counts as visible; only an explicit false flag hides the entry. Enabled below
// follows the same rule.
bool Entry::Visible() const {
  auto it = props.find("visible");
  return it == props.end() || it->second.flag;
}

bool Entry::Enabled() const {
  auto it = props.find("enabled");
  return it == props.end() || it->second.flag;
}

bool Entry::Checkbox() const {
  auto it = props.find("toggle-type");
  return it != props.end() && it->second.text == "checkmark";
}

bool Entry::Checked() const {
  auto it = props.find("toggle-state");
  // Counts as checked only for a checkmark toggle whose toggle-state number is exactly 1, so 0 or
  // any other value reads as unchecked.
  return Checkbox() && it != props.end() && it->second.number == 1;
}

bool Entry::HasIcon() const {
  auto it = props.find("icon-data");
  return it != props.end() && !it->second.bytes.empty();
}

const Entry* Menu::Find(std::int32_t id) const {
  auto it = entries.find(id);
  return it == entries.end() ? nullptr : &it->second;
}

// Starts at the root and, for each '/'-separated title, takes the first non-separator child whose
// unescaped label matches. "Resources/db1" goes root, then "Resources", then its "db1". An empty
// path returns the root, and any missing step gives nullptr.
const Entry* Menu::FindPath(const std::string& path) const {
  const Entry* at = Find(0);
  std::stringstream parts(path);
  std::string title;
  while (at != nullptr && std::getline(parts, title, '/')) {
    const Entry* next = nullptr;
    for (std::int32_t child : at->children) {
      const Entry* entry = Find(child);
      if (entry != nullptr && !entry->Separator() && entry->Label() == title) {
        next = entry;
        break;
      }
    }
    at = next;
  }
  return at;
}

std::string Menu::Dump() const {
  std::string out;
  // Declared as a std::function so that the lambda can call itself.
  const std::function<void(std::int32_t, int)> walk = [&](std::int32_t id, int depth) {
    const Entry* entry = Find(id);
    if (entry == nullptr) return;
    // The root itself is not printed. Its children print at depth 0, and each deeper level adds
    // two spaces, so a grandchild of the root is indented by two.
    if (id != 0) {
      out += std::string(static_cast<std::size_t>(depth) * 2, ' ');
      out += entry->Separator() ? "----" : entry->Label();
      if (entry->Checked()) out += " [x]";
      if (!entry->Visible()) out += " (hidden)";
      if (!entry->Enabled()) out += " (disabled)";
      if (entry->HasIcon()) out += " [icon]";
      out += '\n';
    }
    for (std::int32_t child : entry->children) walk(child, id == 0 ? depth : depth + 1);
  };
  walk(0, 0);
  return out;
}

// Reading

Prop ReadValue(sdbus::Message& message, const std::string& signature) {
  // The signature records the variant's type even when the value is skipped. Both i and u fit in
  // the int64 number field. SkipValue consumes other types so that the reads after this one stay
  // aligned.
  Prop prop;
  prop.signature = signature;
  message.enterVariant(signature);
  if (signature == "s") {
    message >> prop.text;
  } else if (signature == "o") {
    sdbus::ObjectPath path;
    message >> path;
    prop.text = path;
  } else if (signature == "b") {
    message >> prop.flag;
  } else if (signature == "i") {
    std::int32_t value = 0;
    message >> value;
    prop.number = value;
  } else if (signature == "u") {
    std::uint32_t value = 0;
    message >> value;
    prop.number = value;
  } else if (signature == "ay") {
    prop.bytes = detail::ReadBytes(message);
  } else {
    detail::SkipValue(message, signature);
  }
  message.exitVariant();
  return prop;
}

Props ReadProps(sdbus::Message& message) {
  Props props;
  message.enterContainer("{sv}");
  while (message.enterDictEntry("sv")) {
    std::string key;
    message >> key;
    std::string type, contents;
    // The variant's contents signature chooses which field ReadValue fills.
    message.peekType(type, contents);
    props[key] = ReadValue(message, contents);
    message.exitDictEntry();
  }
  // The enter call that ended the loop leaves the message marked as failed; clearing that state
  // lets exitContainer and later reads go on.
  message.clearFlags();
  message.exitContainer();
  return props;
}

// Children are read recursively with this entry's id as their parent, so they are stored in `out`
// before their parent. The parent's children list keeps wire order. A repeated id overwrites the
// earlier entry.
std::int32_t ReadLayout(sdbus::Message& message, std::int32_t parent, Menu& out) {
  Entry entry;
  message.enterStruct("ia{sv}av");
  message >> entry.id;
  entry.parent = parent;
  entry.props = ReadProps(message);
  message.enterContainer("v");
  while (message.enterVariant("(ia{sv}av)")) {
    entry.children.push_back(ReadLayout(message, entry.id, out));
    message.exitVariant();
  }
  message.clearFlags();
  message.exitContainer();
  message.exitStruct();
  const std::int32_t id = entry.id;
  out.entries[id] = std::move(entry);
  return id;
}

// Keeps wire order and keeps duplicate ids; nothing is merged here.
std::vector<std::pair<std::int32_t, Props>> ReadGroupProperties(sdbus::Message& message) {
  std::vector<std::pair<std::int32_t, Props>> out;
  message.enterContainer("(ia{sv})");
  while (message.enterStruct("ia{sv}")) {
    std::int32_t id = 0;
    message >> id;
    out.emplace_back(id, ReadProps(message));
    message.exitStruct();
  }
  message.clearFlags();
  message.exitContainer();
  return out;
}

// The removed part follows the updated part as pairs of id and property names. Revision and parent
// stay 0 for this signal.
MenuSignal ReadPropertiesUpdated(sdbus::Message& message) {
  MenuSignal received;
  received.name = "ItemsPropertiesUpdated";
  received.updated = ReadGroupProperties(message);
  std::vector<sdbus::Struct<std::int32_t, std::vector<std::string>>> removed;
  message >> removed;
  for (auto& entry : removed) received.removed.emplace_back(std::get<0>(entry), std::get<1>(entry));
  return received;
}

// Applying

void ApplyLayout(Menu& mirror, Menu sub, std::int32_t at) {
  // Id 0 means the whole menu, so the mirror is replaced outright, including its revision.
  if (at == 0) {
    mirror = std::move(sub);
    return;
  }
  const auto old = mirror.entries.find(at);
  // The refetched subtree's root keeps the parent it had in the mirror, or -1 if the mirror lacked
  // it. The parent's children list is left as it was, since the id is unchanged.
  const std::int32_t above = old == mirror.entries.end() ? -1 : old->second.parent;
  // The old subtree is erased first so that entries missing from the refetch disappear.
  EraseSubtree(mirror, at);
  for (auto& [id, entry] : sub.entries) {
    if (id == at) entry.parent = above;
    mirror.entries[id] = std::move(entry);
  }
  // Takes the larger value: a mirror at revision 7 given a sub-menu at 5 stays at 7.
  mirror.revision = std::max(mirror.revision, sub.revision);
}

// Merges each update key by key, leaving other properties in place, and skips unknown ids.
// Removals run after updates, so a key named in both ends up removed.
void ApplyProperties(Menu& mirror, const MenuSignal& signal) {
  for (const auto& [id, props] : signal.updated) {
    auto it = mirror.entries.find(id);
    if (it == mirror.entries.end()) continue;
    for (const auto& [key, value] : props) it->second.props[key] = value;
  }
  for (const auto& [id, keys] : signal.removed) {
    auto it = mirror.entries.find(id);
    if (it == mirror.entries.end()) continue;
    for (const auto& key : keys) it->second.props.erase(key);
  }
}

}  // namespace quorvel::systray::host
