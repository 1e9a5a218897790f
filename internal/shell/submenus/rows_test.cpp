// What each sub-menu holds for a given state, from tables; no bus.

#include "internal/shell/submenus/rows.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/viewmodel/app_state.h"
#include "internal/viewmodel/testing/fake_device_state.h"

namespace quorvel::shell::submenus {
namespace {

using viewmodel::fakes::ExitNode;
using viewmodel::fakes::Resource;

// One line per row: "[header]", or the name with "*" for the recent section, "+open" for
// "Open"/"Open With" under it and "?" when a click on the entry asks for a client.
std::vector<std::string> Lines(const std::vector<ResourceRow>& rows) {
  std::vector<std::string> lines;
  for (const auto& row : rows) {
    if (row.kind == ResourceRow::Kind::kHeader) {
      lines.push_back("[" + row.title + "]");
      continue;
    }
    lines.push_back((row.recent ? "*" : "") + row.title + (row.openAndOpenWith ? " +open" : "") +
                    (row.initialOpen ? " ?" : ""));
  }
  return lines;
}

// Stored choices: "ssh-saved" has an SSH client, "db-empty" a choice without a client, "vnc-saved"
// a VNC client; types without a choice get none, as the socket preferences answer.
std::optional<settings::Preference> Stored(std::string_view name, std::string_view type) {
  if (type != "ssh" && type != "vnc" && type != "database") return std::nullopt;
  settings::Preference preference{.Name = std::string(name), .SocketType = std::string(type)};
  if (name == "ssh-saved") preference.SshClient = "terminal";
  if (name == "vnc-saved") preference.VncClient = "tigervnc";
  if (name == "db-saved") preference.DatabaseClient = "dbeaver";
  return preference;
}

TEST(ResourceRows, SectionsAndClientChoices) {
  const std::vector<service::Service> resources = {Resource("db1", "database"), Resource("web", "http"),
                                                   Resource("x", "ssh"), Resource("x", "ssh")};
  struct Case {
    std::string name;
    std::vector<std::string> recent;
    std::vector<std::string> want;
  };
  const std::vector<Case> cases = {
      {"no recent names: no headers, resources by name, a name once", {}, {"db1 ?", "web ?", "x ?"}},
      {"recent names skip the vanished one",
       {"db1", "gone", "web"},
       {"[Recently used]", "*db1 ?", "*web ?", "[All resources]", "db1 ?", "web ?", "x ?"}},
      {"all recent names vanished", {"gone", "old"}, {"[Recently used]", "[All resources]", "db1 ?", "web ?", "x ?"}},
      {"a recent name given twice is listed once",
       {"web", "web"},
       {"[Recently used]", "*web ?", "[All resources]", "db1 ?", "web ?", "x ?"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Lines(ResourceRows(resources, c.recent, Stored)), c.want) << c.name;
  }
}

TEST(ResourceRows, OpenAndOpenWithOnlyWithAStoredClientOfTheType) {
  const std::vector<service::Service> resources = {
      Resource("db-empty", "database"), Resource("db-saved", "database"), Resource("k8s", "kubernetes"),
      Resource("site", "http"),         Resource("ssh-new", "ssh"),       Resource("ssh-saved", "ssh"),
      Resource("vnc-saved", "vnc"),     Resource("weird", "SSH"),
  };
  EXPECT_EQ(Lines(ResourceRows(resources, {}, Stored)),
            (std::vector<std::string>{"db-empty ?", "db-saved +open", "k8s ?", "site ?", "ssh-new ?", "ssh-saved +open",
                                      "vnc-saved +open", "weird ?"}));
  // Without a preference source every click asks for a client.
  EXPECT_EQ(Lines(ResourceRows({Resource("ssh-saved", "ssh")}, {}, nullptr)),
            (std::vector<std::string>{"ssh-saved ?"}));
}

TEST(ExitNodeRows, TitlesTooltipsAndCheckMark) {
  const Row ams = ExitNodeRow(ExitNode("ams", "NL"), "ams");
  EXPECT_EQ(
      ams,
      (Row{.kind = Row::Kind::kCheckbox, .title = "ams (NL)", .tooltip = "Use ams as exit node", .checked = true}));
  const Row fra = ExitNodeRow(ExitNode("fra", ""), "ams");
  EXPECT_EQ(fra.title, "fra ()");
  EXPECT_FALSE(fra.checked);
  EXPECT_EQ(NoExitNodeRow(), (Row{.kind = Row::Kind::kCheckbox, .title = "None", .tooltip = "No exit node"}));
}

TEST(ExitNodeRows, TitleCutsLongNamesAtACharacterBoundary) {
  const std::string n25(25, 'a');
  const std::string n26(26, 'b');
  // "é" is two bytes: 24 ASCII bytes put it across the 25-byte cut.
  const std::string across = std::string(24, 'c') + "\xC3\xA9" + "zz";
  // A four-byte character over bytes 23 to 26 is left out whole.
  const std::string four = std::string(23, 'd') + "\xF0\x9F\x8C\x8D" + "z";
  struct Case {
    std::string active;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"", "Exit nodes"},
      {"ams", "Exit nodes (ams)"},
      {n25, "Exit nodes (" + n25 + ")"},
      {n26, "Exit nodes (" + std::string(25, 'b') + "...)"},
      {across, "Exit nodes (" + std::string(24, 'c') + "...)"},
      {four, "Exit nodes (" + std::string(23, 'd') + "...)"},
      {std::string(22, 'e') + "\xC3\xA9\xC3\xA9", "Exit nodes (" + std::string(22, 'e') + "\xC3\xA9...)"},
  };
  for (const auto& c : cases) EXPECT_EQ(ExitNodesTitle(c.active), c.want) << c.active;
  // Text that is not UTF-8 at all is cut at the byte limit (the tray repairs it on the way out).
  EXPECT_EQ(CutAtCharacter(std::string(30, '\x80'), 25).size(), 25u);
}

TEST(OrgRows, CurrentOrganizationCheckedWithoutSwitch) {
  const auto rows = OrgRows({"A", "B"}, "A");
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].entry,
            (Row{.kind = Row::Kind::kCheckbox, .title = "A", .tooltip = "Switch to A", .checked = true}));
  EXPECT_TRUE(rows[0].current);
  EXPECT_EQ(rows[1].entry, (Row{.kind = Row::Kind::kCheckbox, .title = "B", .tooltip = "Switch to B"}));
  EXPECT_FALSE(rows[1].current);
  EXPECT_TRUE(OrgRows({}, "A").empty());
}

TEST(OrgRows, TitleAndAddOrganizationDialog) {
  EXPECT_EQ(OrgsTitle(""), "Organization");
  EXPECT_EQ(OrgsTitle("acme"), "acme");
  EXPECT_EQ(AddOrgDialog("", {}), "migrate_state");
  EXPECT_EQ(AddOrgDialog("", {"acme"}), "add_org");
  EXPECT_EQ(AddOrgDialog("acme", {}), "add_org");
}

TEST(KeyExpiryRows, ReminderOnlyInTheLastWeek) {
  const std::string tenDays = viewmodel::FormatKeyExpiry(10 * 86400);
  const std::string threeDays = viewmodel::FormatKeyExpiry(3 * 86400);
  ASSERT_EQ(tenDays, "Your access expires in 1 week");
  ASSERT_EQ(threeDays, "\u26A0\uFE0F Your access expires in 3 days");

  const KeyExpiryView later = KeyExpiryRows(false, tenDays);
  EXPECT_EQ(later.reminderTitle, "Loading...");
  EXPECT_FALSE(later.reminderShown);
  EXPECT_EQ(later.expiryLine, tenDays);

  const KeyExpiryView soon = KeyExpiryRows(true, threeDays);
  EXPECT_EQ(soon.reminderTitle, threeDays);
  EXPECT_TRUE(soon.reminderShown);
  EXPECT_EQ(soon.expiryLine, threeDays);
}

}  // namespace
}  // namespace quorvel::shell::submenus
