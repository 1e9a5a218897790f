#pragma once

// What each sub-menu should hold for a given state, as plain values: the managers apply these to
// the menu, and the tests check them from tables without a bus.

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/api/records.h"
#include "internal/externalclients/socketpreference/socket_preference.h"
#include "internal/tray/submenus/sub_menu.h"

namespace quorvel::tray::submenus {

// Resources

using FindPreference =
    std::function<std::optional<socketpreference::Preference>(std::string_view name, std::string_view type)>;

inline constexpr std::string_view kRecentlyUsed = "Recently used";
inline constexpr std::string_view kAllResources = "All resources";
inline constexpr int kRecentlyUsedCount = 5;

struct ResourceRow {
  enum class Kind { kHeader, kResource };
  Kind kind = Kind::kResource;
  std::string title;     // the header's text or the resource's name
  bool recent = false;   // in the "Recently used" section
  api::Service service;  // a resource's record
  // A click on the entry itself asks for a client (OpenWith); false when a client is stored.
  bool initialOpen = true;
  // The entry has "Open" and "Open With" under it.
  bool openAndOpenWith = false;
};

// The rows under the Resources entry: with recent names, "Recently used", the recent resources
// that still exist (each name once; of two resources with one name the later one), "All
// resources"; then every resource by name, each name once.
std::vector<ResourceRow> ResourceRows(const std::vector<api::Service>& resources,
                                      const std::vector<std::string>& recentNames, const FindPreference& find);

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

// Exit nodes

inline constexpr std::string_view kNoExitNode = "None";
inline constexpr std::size_t kExitNodeTitleBytes = 25;

Row NoExitNodeRow();
Row ExitNodeRow(const api::Service& node, const std::string& activeExitNode);
// "Exit nodes", or "Exit nodes (<name>)" with a name longer than 25 bytes cut to at most that
// many at a character boundary and followed by "...".
std::string ExitNodesTitle(const std::string& activeExitNode);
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

}  // namespace quorvel::tray::submenus
