#pragma once

// What each sub-menu should hold for a given state, as plain values: the managers apply these to
// the menu, and the tests check them from tables without a bus.

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/service/records.h"
#include "internal/settings/socket_preference.h"
#include "internal/shell/submenus/groups.h"
#include "internal/shell/submenus/sub_menu.h"

namespace quorvel::shell::submenus {

// Resources

using FindPreference = std::function<std::optional<settings::Preference>(std::string_view name, std::string_view type)>;

inline constexpr std::string_view kRecentlyUsed = "Recently used";
inline constexpr std::string_view kAllResources = "All resources";
inline constexpr int kRecentlyUsedCount = 5;
inline constexpr std::string_view kOpen = "Open";
inline constexpr std::string_view kOpenWith = "Open With";

struct ResourceRow {
  enum class Kind { kHeader, kResource };
  Kind kind = Kind::kResource;
  std::string title;         // the header's text or the resource's name as shown
  bool recent = false;       // in the "Recently used" section
  service::Service service;  // a resource's record
  // A click on the entry itself asks for a client (OpenWith); false when a client is stored.
  bool initialOpen = true;
  // The entry has "Open" and "Open With" under it.
  bool openAndOpenWith = false;
};

// The rows under the Resources entry: with recent names, "Recently used", the recent resources
// that still exist (each name once; of two resources with one name the later one), "All
// resources"; then every resource by name, each name once.
std::vector<ResourceRow> ResourceRows(const std::vector<service::Service>& resources,
                                      const std::vector<std::string>& recentNames, const FindPreference& find);

// The room the full list takes beside the recent section at its fullest, so that the Resources
// sub-menu stays within the bound and a new recent name never regroups the list.
inline constexpr std::size_t kAllResourcesRoom = kMaxEntriesPerSubMenu - (kRecentlyUsedCount + 2);

// The icon an entry of the given resource type shows; none for unknown types.
using ResourceIcon = std::function<std::shared_ptr<const std::vector<std::uint8_t>>(std::string_view type)>;

// The entries under the Resources entry, from ResourceRows: the recent section as it is, the full
// list grouped by name range past kAllResourcesRoom and cut at kMostEntriesShown. A resource's
// entry serves the row of `rows` its `item` names; with a stored client it has "Open" and
// "Open With" under it.
std::vector<MenuRow> ResourceMenu(const std::vector<ResourceRow>& rows, const ResourceIcon& icon);
// Keys of the recent section's entries (headers and resources), which hiding the menu leaves alone.
bool InRecentSection(std::string_view key);

// Organizations

inline constexpr std::string_view kAddOrganization = "Add Organization";
inline constexpr std::string_view kSwitchToThisOrg = "Switch to this org";
inline constexpr std::string_view kLogOut = "Log out";

struct OrgRow {
  std::string org;
  Row entry;             // the organization's checkbox entry
  bool current = false;  // "Switch to this org" is hidden
};

std::vector<OrgRow> OrgRows(const std::vector<std::string>& orgs, const std::string& currentOrg);
// The Organization entry's title.
std::string OrgsTitle(const std::string& currentOrg);
// The GUI window "Add Organization" asks for: the migration dialog while nothing is known yet.
std::string AddOrgDialog(const std::string& currentOrg, const std::vector<std::string>& orgs);

// "Add Organization", a separator and the organizations in the list's order, grouped past the
// room the first two leave, each with "Switch to this org" (hidden for the current one) and
// "Log out" under it. An organization's entry serves `orgs[item]`; "Add Organization" serves
// kAddOrganizationItem.
inline constexpr std::size_t kAddOrganizationItem = MenuRow::kNoItem - 1;
std::vector<MenuRow> OrgMenu(const std::vector<std::string>& orgs, const std::string& currentOrg);
std::string OrgKey(std::string_view org);

// Exit nodes

inline constexpr std::string_view kNoExitNode = "None";
inline constexpr std::size_t kExitNodeTitleBytes = 25;

Row NoExitNodeRow();
Row ExitNodeRow(const service::Service& node, const std::string& activeExitNode);
// "Exit nodes", or "Exit nodes (<name>)" with a name longer than 25 bytes cut to at most that
// many at a character boundary and followed by "...".
std::string ExitNodesTitle(const std::string& activeExitNode);
// "None", a separator and the exit nodes by name (each name once), grouped past the room the
// first two leave. A node's entry serves `nodes[item]`; "None" serves kNoExitNodeItem.
inline constexpr std::size_t kNoExitNodeItem = MenuRow::kNoItem - 1;
std::vector<MenuRow> ExitNodeMenu(const std::vector<service::Service>& nodes, const std::string& activeExitNode);
// The key of the entry that the active exit node checks ("" for none).
std::string ExitNodeKey(std::string_view activeExitNode);
inline constexpr std::string_view kSeparatorKey = "separator";

// The longest prefix of `text` of at most `maxBytes` bytes that ends at a UTF-8 character boundary.
std::string_view CutAtCharacter(std::string_view text, std::size_t maxBytes);

// Access renewal

inline constexpr std::string_view kLoading = "Loading...";
inline constexpr std::string_view kRenewYourAccess = "Renew your access";

struct KeyExpiryView {
  std::string reminderTitle;
  bool reminderShown = false;  // the reminder and its action
  std::string expiryLine;
};

KeyExpiryView KeyExpiryRows(bool expiresInOneWeek, const std::string& formattedExpiry);

// The reminder pair at the top of the menu and the entries under the signed-in user's e-mail.
struct KeyExpiryRender {
  TopRow reminder = {};
  TopRow reminderAction = {};
  // The expiry line, a separator and "Renew your access".
  SubMenuRender account = {};
};

// Hiding the sub-menus while the VPN is off

// The Resources entry and the entries of the full list hidden; the recent section and every
// entry's id stay for the next connection.
SubMenuRender ResourcesHidden();
// The Exit nodes entry and its entries hidden.
SubMenuRender ExitNodesHidden();

}  // namespace quorvel::shell::submenus
