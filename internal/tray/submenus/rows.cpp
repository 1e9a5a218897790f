/*
 * Turns plain data into the rows and titles the tray sub-menus show: resources with an optional
 * recently used section, organizations, exit nodes, the Organization and Exit nodes titles, and
 * the key expiry lines. The functions keep no state of their own; each builds its result from its
 * arguments, and the resource rows also use the find callback. A stored client preference decides
 * how a resource click behaves: whether it opens directly or asks for a client, and whether Open /
 * Open With sub-entries appear.
 */
#include "internal/tray/submenus/rows.h"

#include <algorithm>
#include <array>
#include <map>
#include <set>

namespace quorvel::tray::submenus {
namespace {

// Types whose launch never offers a choice of client.
constexpr std::array<std::string_view, 6> kNoClientChoice = {"tcp",   "tls",        "http",
                                                             "https", "kubernetes", "elasticsearch"};

// The stored client for the resource's type, "" when none is stored or the type has no choice.
std::string StoredClient(const socketpreference::Preference& preference, std::string_view type) {
  // Only ssh, vnc and database carry a stored client; any other type gives "", which makes its row
  // open with a client choice.
  if (type == "ssh") return preference.SshClient;
  if (type == "vnc") return preference.VncClient;
  if (type == "database") return preference.DatabaseClient;
  return {};
}

// Example: an ssh resource whose preference stores SshClient "terminal" gets initialOpen false and
// openAndOpenWith true. The same resource with no preference found, or with an empty SshClient,
// gets initialOpen true and no sub-entries.
ResourceRow ResourceEntry(const api::Service& service, bool recent, const FindPreference& find) {
  ResourceRow row{.kind = ResourceRow::Kind::kResource, .title = service.Name, .recent = recent, .service = service};
  std::optional<socketpreference::Preference> preference;
  if (find) preference = find(service.Name, service.Type);
  row.initialOpen = !preference || StoredClient(*preference, service.Type).empty();
  const bool noChoice =
      std::find(kNoClientChoice.begin(), kNoClientChoice.end(), service.Type) != kNoClientChoice.end();
  row.openAndOpenWith = !row.initialOpen && !noChoice;
  return row;
}

ResourceRow Header(std::string_view title) {
  return ResourceRow{.kind = ResourceRow::Kind::kHeader, .title = std::string(title), .recent = false, .service = {}};
}

}  // namespace

// The headers appear only when recentNames is non-empty, and then both are added even if none of
// the names matches a resource. Example: recent {"db1", "gone", "web"} gives a Recently used
// header, db1, web, an All resources header, then every resource once.
std::vector<ResourceRow> ResourceRows(const std::vector<api::Service>& resources,
                                      const std::vector<std::string>& recentNames, const FindPreference& find) {
  std::vector<ResourceRow> rows;
  // The reserve is an upper bound: every resource, every recent name and two headers.
  rows.reserve(resources.size() + recentNames.size() + 2);
  if (!recentNames.empty()) {
    rows.push_back(Header(kRecentlyUsed));
    // Looked up in the same list the full section shows, without copying it.
    std::map<std::string_view, const api::Service*> byName;
    // The string_view keys point into resources, which outlives the map because both live only for
    // this call.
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
  // A name seen again in the full list is skipped, so the first resource with that name is the one
  // shown.
  std::set<std::string_view> listed;
  for (const auto& resource : resources) {
    if (!listed.insert(resource.Name).second) continue;
    rows.push_back(ResourceEntry(resource, false, find));
  }
  return rows;
}

// One checkbox row per listed organization, checked and marked current when it equals currentOrg.
// Names are not deduplicated here.
std::vector<OrgRow> OrgRows(const std::vector<std::string>& orgs, const std::string& currentOrg) {
  std::vector<OrgRow> rows;
  for (const auto& org : orgs) {
    const bool current = org == currentOrg;
    rows.push_back(OrgRow{
        .org = org,
        .entry = Row{.kind = Row::Kind::kCheckbox, .title = org, .tooltip = "Switch to " + org, .checked = current},
        .current = current});
  }
  return rows;
}

// An empty current organization falls back to "Organization"; otherwise the title is its name.
std::string OrgsTitle(const std::string& currentOrg) { return currentOrg.empty() ? "Organization" : currentOrg; }

std::string AddOrgDialog(const std::string& currentOrg, const std::vector<std::string>& orgs) {
  return currentOrg.empty() && orgs.empty() ? "migrate_state" : "add_org";
}

Row NoExitNodeRow() {
  return Row{.kind = Row::Kind::kCheckbox, .title = std::string(kNoExitNode), .tooltip = "No exit node"};
}

// Example: a node "fra1" whose CountryCode() gives "DE" is titled "fra1 (DE)", and it is checked
// when it is the active exit node.
Row ExitNodeRow(const api::Service& node, const std::string& activeExitNode) {
  return Row{.kind = Row::Kind::kCheckbox,
             .title = node.Name + " (" + node.CountryCode() + ")",
             .tooltip = "Use " + node.Name + " as exit node",
             .checked = node.Name == activeExitNode};
}

// Example: "aé" is the bytes 61 C3 A9. With maxBytes 2, byte 2 is a continuation byte, so end
// steps back to 1 and the result is "a". When three steps back still land on a continuation byte,
// the cut falls at maxBytes as given.
std::string_view CutAtCharacter(std::string_view text, std::size_t maxBytes) {
  if (text.size() <= maxBytes) return text;
  const auto continuation = [&](std::size_t i) { return (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80; };
  // Step back over continuation bytes (10xxxxxx) to the start of the character cut in two; a
  // character has at most three of them, more means the text is not UTF-8 anyway.
  std::size_t end = maxBytes;
  while (end > 0 && maxBytes - end < 3 && continuation(end)) --end;
  if (continuation(end)) end = maxBytes;
  return text.substr(0, end);
}

// The "..." is added after the cut, so the name in the title can be up to three bytes longer than
// kExitNodeTitleBytes.
std::string ExitNodesTitle(const std::string& activeExitNode) {
  if (activeExitNode.empty()) return "Exit nodes";
  std::string name = activeExitNode;
  if (name.size() > kExitNodeTitleBytes) name = std::string(CutAtCharacter(name, kExitNodeTitleBytes)) + "...";
  return "Exit nodes (" + name + ")";
}

// The reminder is shown only when the key expires within a week. Otherwise its title is kLoading
// and it stays hidden, while the expiry line always carries the formatted expiry.
KeyExpiryView KeyExpiryRows(bool expiresInOneWeek, const std::string& formattedExpiry) {
  if (expiresInOneWeek) return {.reminderTitle = formattedExpiry, .reminderShown = true, .expiryLine = formattedExpiry};
  return {.reminderTitle = std::string(kLoading), .reminderShown = false, .expiryLine = formattedExpiry};
}

}  // namespace quorvel::tray::submenus
