#pragma once

// A host's copy of an item's menu: entries with their properties as read from the wire, and how
// LayoutUpdated and ItemsPropertiesUpdated change it.

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <sdbus-c++/sdbus-c++.h>

namespace quorvel::systray::host {

struct Prop {
  std::string signature;            // the variant's type
  std::string text;                 // s, o
  bool flag = false;                // b
  std::int64_t number = 0;          // i, u
  std::vector<std::uint8_t> bytes;  // ay
};
using Props = std::map<std::string, Prop>;

struct Entry {
  std::int32_t id = 0;
  std::int32_t parent = -1;
  Props props;
  std::vector<std::int32_t> children;

  std::string Label() const;  // with "__" shown as "_"
  bool Separator() const;
  bool Visible() const;
  bool Enabled() const;
  bool Checkbox() const;
  bool Checked() const;
  bool HasIcon() const;
};

struct Menu {
  std::uint32_t revision = 0;
  std::map<std::int32_t, Entry> entries;  // root has id 0

  const Entry* Find(std::int32_t id) const;
  // Follows a path of titles ("Resources/Resource 0001"); nullptr when not found.
  const Entry* FindPath(const std::string& path) const;
  // Indented tree: title, [x] checked, (hidden), (disabled), [icon].
  std::string Dump() const;
};

// One received menu signal.
struct MenuSignal {
  std::string name;  // "LayoutUpdated" or "ItemsPropertiesUpdated"
  std::uint32_t revision = 0;
  std::int32_t parent = 0;
  std::vector<std::pair<std::int32_t, Props>> updated;
  std::vector<std::pair<std::int32_t, std::vector<std::string>>> removed;
};

// Reading from messages; each throws sdbus::Error on a value of another type.
// One variant of the given contents signature.
Prop ReadValue(sdbus::Message& message, const std::string& signature);
// a{sv}
Props ReadProps(sdbus::Message& message);
// (ia{sv}av), recursively, into `out`; returns the node's id.
std::int32_t ReadLayout(sdbus::Message& message, std::int32_t parent, Menu& out);
// a(ia{sv}): id and properties per entry.
std::vector<std::pair<std::int32_t, Props>> ReadGroupProperties(sdbus::Message& message);
// The body of ItemsPropertiesUpdated.
MenuSignal ReadPropertiesUpdated(sdbus::Message& message);

// Puts a refetched sub-menu (rooted at `at`; 0 for the whole menu) in place of the old one.
void ApplyLayout(Menu& mirror, Menu sub, std::int32_t at);
// Changes and removes the properties the signal names, on entries the mirror has.
void ApplyProperties(Menu& mirror, const MenuSignal& signal);

}  // namespace quorvel::systray::host
