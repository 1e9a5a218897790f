/*
 * Turns service records, organization names and exit nodes into plain row values for the tray's
 * sub-menus. ResourceRows builds a flat resource list, with an optional recent section between two
 * headers, and ResourceMenu turns it into MenuRows. Recent entries and headers get key prefixes
 * that InRecentSection recognizes, and the full list passes through GroupedRows. OrgMenu and
 * ExitNodeMenu put two fixed entries first, drop repeated names, then group the rest in the room
 * left. Shown names pass through text::DisplayName, and ExitNodesTitle shortens long names with
 * CutAtCharacter.
 */
#include "internal/shell/submenus/rows.h"

#include <algorithm>
#include <array>
#include <map>
#include <set>

#include "lib/text/display_name.h"

namespace quorvel::shell::submenus {
namespace {

// Types whose launch never offers a choice of client.
constexpr std::array<std::string_view, 6> kNoClientChoice = {"tcp",   "tls",        "http",
                                                             "https", "kubernetes", "elasticsearch"};

// The stored client for the resource's type, "" when none is stored or the type has no choice.
std::string StoredClient(const settings::Preference& preference, std::string_view type) {
  // Only these three types read a stored client; every other type, including a differently cased
  // one such as "SSH", gets "", so its entry asks for a client.
  if (type == "ssh") return preference.SshClient;
  if (type == "vnc") return preference.VncClient;
  if (type == "database") return preference.DatabaseClient;
  return {};
}

// Copies the service into the row, so the row does not depend on the caller's list afterwards.
ResourceRow ResourceEntry(const service::Service& service, bool recent, const FindPreference& find) {
  ResourceRow row{.kind = ResourceRow::Kind::kResource,
                  .title = text::DisplayName(service.Name),
                  .recent = recent,
                  .service = service};
  std::optional<settings::Preference> preference;
  if (find) preference = find(service.Name, service.Type);
  // A click asks for a client when there is no preference source, the source finds nothing, or the
  // found preference has no client for this type. Example: "ssh-saved" with SshClient "terminal"
  // gives false; "ssh-new" gives true.
  row.initialOpen = !preference || StoredClient(*preference, service.Type).empty();
  const bool noChoice =
      std::find(kNoClientChoice.begin(), kNoClientChoice.end(), service.Type) != kNoClientChoice.end();
  // "Open" and "Open With" appear only when a client is stored and the type is not one of
  // kNoClientChoice.
  row.openAndOpenWith = !row.initialOpen && !noChoice;
  return row;
}

// Headers carry an empty service record; ResourceMenu keys them by their title alone.
ResourceRow Header(std::string_view title) {
  return ResourceRow{.kind = ResourceRow::Kind::kHeader, .title = std::string(title), .recent = false, .service = {}};
}

// The rows of a list of `names` in menu order: grouped as GroupList says, each entry made by
// `entry(i)`, and a last disabled entry for what the ceiling left out.
std::vector<MenuRow> GroupedRows(const std::vector<std::string_view>& names, std::size_t room,
                                 const std::function<MenuRow(std::size_t)>& entry) {
  const GroupedList grouped = GroupList(names.size(), room);
  // Held in a std::function so the lambda can call itself for nested group slots. A plain slot is
  // made by entry(slot.first), an index into `names`.
  std::function<MenuRow(const ListSlot&, std::size_t)> toRow = [&](const ListSlot& slot, std::size_t index) {
    if (!slot.group) return entry(slot.first);
    // By place, not by names: a group keeps its entry while names move in and out of it, and
    // only its label changes.
    MenuRow group{.key = "group " + std::to_string(index),
                  .row = Row{.title = GroupLabel(names[slot.first], names[slot.last], slot.first == slot.last)},
                  .group = true};
    group.children.reserve(slot.children.size());
    // Children are keyed by their position inside this group, so keys restart at "group 0" in each
    // group and stay unique only among siblings.
    for (std::size_t i = 0; i < slot.children.size(); ++i) group.children.push_back(toRow(slot.children[i], i));
    return group;
  };
  std::vector<MenuRow> rows;
  // One extra place for the possible "more" entry.
  rows.reserve(grouped.slots.size() + 1);
  for (std::size_t i = 0; i < grouped.slots.size(); ++i) rows.push_back(toRow(grouped.slots[i], i));
  if (grouped.omitted > 0) {
    // The "more" entry keeps the default kNoItem and is disabled, so it serves no click.
    rows.push_back(MenuRow{.key = "more", .row = Row{.title = MoreNotShown(grouped.omitted), .disabled = true}});
  }
  return rows;
}

// Recent entries are keyed "recent <name>" and headers "header <title>", while full-list entries
// use "all <name>". A resource in both sections thus gets two distinct keys. InRecentSection
// matches on these prefixes, trailing space included.
constexpr std::string_view kRecentKey = "recent ";
constexpr std::string_view kHeaderKey = "header ";

}  // namespace

std::vector<ResourceRow> ResourceRows(const std::vector<service::Service>& resources,
                                      const std::vector<std::string>& recentNames, const FindPreference& find) {
  std::vector<ResourceRow> rows;
  // The extra two places are for the two headers.
  rows.reserve(resources.size() + recentNames.size() + 2);
  // Both headers appear whenever recent names are given, even if none of them still exists.
  if (!recentNames.empty()) {
    rows.push_back(Header(kRecentlyUsed));
    // Looked up in the same list the full section shows, without copying it.
    std::map<std::string_view, const service::Service*> byName;
    // insert_or_assign lets a later resource with a repeated name win the lookup. The views point
    // into `resources` and `recentNames`, which outlive this function's use of them.
    for (const auto& resource : resources) byName.insert_or_assign(resource.Name, &resource);
    std::set<std::string_view> listed;
    for (const auto& name : recentNames) {
      auto it = byName.find(name);
      // A name listed twice would leave an entry behind that no render removes.
      if (it == byName.end() || !listed.insert(name).second) continue;
      rows.push_back(ResourceEntry(*it->second, true, find));
    }
    rows.push_back(Header(kAllResources));
  }
  // Unlike the recent section, the full list keeps the first resource of a repeated name, because
  // later inserts into `listed` fail.
  std::set<std::string_view> listed;
  for (const auto& resource : resources) {
    if (!listed.insert(resource.Name).second) continue;
    rows.push_back(ResourceEntry(resource, false, find));
  }
  return rows;
}

// Headers become disabled entries, and recent rows become entries in place. Full-list rows are
// collected and appended, grouped, after the loop, so they follow the "All resources" header. Each
// entry's item is its index into `rows`.
std::vector<MenuRow> ResourceMenu(const std::vector<ResourceRow>& rows, const ResourceIcon& icon) {
  std::vector<MenuRow> menu;
  std::vector<std::string_view> names;
  std::vector<std::size_t> full;  // indexes into `rows` of the full list
  names.reserve(rows.size());
  full.reserve(rows.size());
  // An entry without an icon source gets no icon. "Open" and "Open With" are keyed by their own
  // text, which is unique among the entry's two children.
  const auto entry = [&](std::size_t i, std::string_view keyPrefix) {
    const ResourceRow& row = rows[i];
    MenuRow made{.key = std::string(keyPrefix) + row.service.Name,
                 .row = Row{.title = row.title},
                 .icon = icon ? icon(row.service.Type) : nullptr,
                 .item = i};
    if (row.openAndOpenWith) {
      made.children = {MenuRow{.key = std::string(kOpen), .row = Row{.title = std::string(kOpen)}},
                       MenuRow{.key = std::string(kOpenWith), .row = Row{.title = std::string(kOpenWith)}}};
    }
    return made;
  };
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const ResourceRow& row = rows[i];
    if (row.kind == ResourceRow::Kind::kHeader) {
      menu.push_back(
          MenuRow{.key = std::string(kHeaderKey) + row.title, .row = Row{.title = row.title, .disabled = true}});
    } else if (row.recent) {
      menu.push_back(entry(i, kRecentKey));
    } else {
      names.push_back(row.service.Name);
      full.push_back(i);
    }
  }
  // GroupedRows counts positions in `names`; full[i] maps each position back to its index in
  // `rows`.
  for (MenuRow& row : GroupedRows(names, kAllResourcesRoom, [&](std::size_t i) { return entry(full[i], "all "); })) {
    menu.push_back(std::move(row));
  }
  return menu;
}

// Accepts the "All resources" header too, since all headers share one prefix. Keys of full-list
// entries, groups and "more" are rejected.
bool InRecentSection(std::string_view key) { return key.starts_with(kRecentKey) || key.starts_with(kHeaderKey); }

// One row per given organization, repeats included; only an exact match with currentOrg is
// checked.
std::vector<OrgRow> OrgRows(const std::vector<std::string>& orgs, const std::string& currentOrg) {
  std::vector<OrgRow> rows;
  for (const auto& org : orgs) {
    const bool current = org == currentOrg;
    rows.push_back(OrgRow{.org = org,
                          .entry = Row{.kind = Row::Kind::kCheckbox,
                                       .title = text::DisplayName(org),
                                       .tooltip = "Switch to " + text::DisplayName(org),
                                       .checked = current},
                          .current = current});
  }
  return rows;
}

std::string OrgsTitle(const std::string& currentOrg) {
  return currentOrg.empty() ? "Organization" : text::DisplayName(currentOrg);
}

std::string AddOrgDialog(const std::string& currentOrg, const std::vector<std::string>& orgs) {
  // The migration dialog is chosen only when there is neither a current organization nor any
  // listed one.
  return currentOrg.empty() && orgs.empty() ? "migrate_state" : "add_org";
}

std::string OrgKey(std::string_view org) { return "org " + std::string(org); }

// Rows stay parallel to `orgs`, so kept[i] is both a row index and the item an entry serves.
std::vector<MenuRow> OrgMenu(const std::vector<std::string>& orgs, const std::string& currentOrg) {
  std::vector<MenuRow> menu;
  menu.push_back(MenuRow{.key = std::string(kAddOrganization),
                         .row = Row{.title = std::string(kAddOrganization)},
                         .item = kAddOrganizationItem});
  menu.push_back(MenuRow{.key = std::string(kSeparatorKey), .row = Row{.kind = Row::Kind::kSeparator}});
  const std::vector<OrgRow> rows = OrgRows(orgs, currentOrg);
  std::vector<std::string_view> names;
  std::vector<std::size_t> kept;  // each organization once: a second entry of one key would be lost
  std::set<std::string_view> seen;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    // The first occurrence of a repeated organization is kept.
    if (!seen.insert(rows[i].org).second) continue;
    names.push_back(rows[i].org);
    kept.push_back(i);
  }
  // Leaves room for "Add Organization" and the separator ahead of the list.
  const std::size_t room = kMaxEntriesPerSubMenu - 2;
  for (MenuRow& row : GroupedRows(names, room, [&](std::size_t i) {
         const OrgRow& org = rows[kept[i]];
         return MenuRow{
             .key = OrgKey(org.org),
             .row = org.entry,
             .children = {MenuRow{.key = std::string(kSwitchToThisOrg),
                                  .row = Row{.title = std::string(kSwitchToThisOrg), .hidden = org.current}},
                          MenuRow{.key = std::string(kLogOut), .row = Row{.title = std::string(kLogOut)}}},
             .item = kept[i]};
       })) {
    menu.push_back(std::move(row));
  }
  return menu;
}

std::string ExitNodeKey(std::string_view activeExitNode) {
  // Returns kNoExitNode for an empty name, or otherwise the "node <name>" key that ExitNodeMenu
  // gives that node.
  return activeExitNode.empty() ? std::string(kNoExitNode) : "node " + std::string(activeExitNode);
}

std::vector<MenuRow> ExitNodeMenu(const std::vector<service::Service>& nodes, const std::string& activeExitNode) {
  std::vector<MenuRow> menu;
  Row none = NoExitNodeRow();
  // "None" is checked exactly when no exit node is active.
  none.checked = activeExitNode.empty();
  menu.push_back(MenuRow{.key = std::string(kNoExitNode), .row = none, .item = kNoExitNodeItem});
  menu.push_back(MenuRow{.key = std::string(kSeparatorKey), .row = Row{.kind = Row::Kind::kSeparator}});
  std::vector<std::string_view> names;
  std::vector<std::size_t> kept;
  std::set<std::string_view> seen;
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    // A second node of one name is left out.
    if (!seen.insert(nodes[i].Name).second) continue;
    names.push_back(nodes[i].Name);
    kept.push_back(i);
  }
  // Room left after "None" and the separator.
  const std::size_t room = kMaxEntriesPerSubMenu - 2;
  for (MenuRow& row : GroupedRows(names, room, [&](std::size_t i) {
         const service::Service& node = nodes[kept[i]];
         // The item is the node's index in `nodes`, not its place among the kept names.
         return MenuRow{.key = "node " + node.Name, .row = ExitNodeRow(node, activeExitNode), .item = kept[i]};
       })) {
    menu.push_back(std::move(row));
  }
  return menu;
}

Row NoExitNodeRow() {
  return Row{.kind = Row::Kind::kCheckbox, .title = std::string(kNoExitNode), .tooltip = "No exit node"};
}

Row ExitNodeRow(const service::Service& node, const std::string& activeExitNode) {
  // A country code is two letters; anything longer came from a broken or hostile reply.
  constexpr std::size_t kCountryChars = 8;
  // The title is "name (code)"; an empty country code gives "fra ()". The entry is checked only
  // when its name equals the active name exactly.
  return Row{.kind = Row::Kind::kCheckbox,
             .title = text::DisplayName(node.Name) + " (" + text::DisplayName(node.CountryCode(), kCountryChars) + ")",
             .tooltip = "Use " + text::DisplayName(node.Name) + " as exit node",
             .checked = node.Name == activeExitNode};
}

std::string_view CutAtCharacter(std::string_view text, std::size_t maxBytes) {
  // Because the text is longer than maxBytes, text[maxBytes] exists and can be tested.
  if (text.size() <= maxBytes) return text;
  const auto continuation = [&](std::size_t i) { return (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80; };
  // Step back over continuation bytes (10xxxxxx) to the start of the character cut in two; a
  // character has at most three of them, more means the text is not UTF-8 anyway.
  std::size_t end = maxBytes;
  while (end > 0 && maxBytes - end < 3 && continuation(end)) --end;
  // After three steps back the byte is still a continuation, so this is not UTF-8. Example: 30
  // bytes of 0x80 cut at 25 end on byte 22 and fall back to 25 bytes.
  if (continuation(end)) end = maxBytes;
  return text.substr(0, end);
}

std::string ExitNodesTitle(const std::string& activeExitNode) {
  if (activeExitNode.empty()) return "Exit nodes";
  // Cleaned for showing first; the byte rule then applies to what is shown.
  std::string name = text::DisplayName(activeExitNode, kExitNodeTitleBytes + 1);
  // Example: 22 'e' followed by two "é" makes 26 bytes. The cut at 25 steps back to 24, giving 22
  // 'e', one "é" and "...".
  if (name.size() > kExitNodeTitleBytes) name = std::string(CutAtCharacter(name, kExitNodeTitleBytes)) + "...";
  return "Exit nodes (" + name + ")";
}

KeyExpiryView KeyExpiryRows(bool expiresInOneWeek, const std::string& formattedExpiry) {
  // In the last week the reminder is shown with the expiry text. Otherwise it stays hidden under
  // "Loading...". The expiry line always carries the formatted text.
  if (expiresInOneWeek) return {.reminderTitle = formattedExpiry, .reminderShown = true, .expiryLine = formattedExpiry};
  return {.reminderTitle = std::string(kLoading), .reminderShown = false, .expiryLine = formattedExpiry};
}

SubMenuRender ResourcesHidden() {
  // Rows stay unset, so no entry is removed. Only full-list entries, groups and "more" are hidden.
  return {.parent = {.visible = false}, .hide = [](std::string_view key) { return !InRecentSection(key); }};
}

SubMenuRender ExitNodesHidden() {
  // Hides every top-level entry but the separator, "None" included.
  return {.parent = {.visible = false}, .hide = [](std::string_view key) { return key != kSeparatorKey; }};
}

}  // namespace quorvel::shell::submenus
