// The families whose action depends on the client saved for the resource.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "internal/launch/launcher.h"
#include "internal/launch/test_harness.h"

namespace quorvel::launch {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

class ClientChoiceTest : public ::testing::Test, public Harness {
 protected:
  // Passes when the journal holds a single RefreshResources line. Tests that stored a socket
  // expect the suffix "recorded"; the default "unrecorded" matches tests without one.
  void ExpectOnlyAnnounced(const std::string& recorded = "unrecorded") {
    EXPECT_EQ(journal.Lines(), std::vector<std::string>{"RefreshResources " + recorded});
  }
  // Returns an empty request when there is no request, so callers can keep asserting after the
  // count check has already failed.
  protos::OpenRequest OnlyRequest() {
    auto requests = Requests();
    EXPECT_EQ(requests.size(), 1u);
    return requests.empty() ? protos::OpenRequest() : requests.back();
  }
  // Gives the fields of the last log entry, where a failure puts its error. It is empty when
  // nothing was logged.
  std::string ErrorField() const {
    auto entries = logger.Entries();
    return entries.empty() ? "" : entries.back().fields;
  }
};

// --- SSH ------------------------------------------------------------------------------------

TEST_F(ClientChoiceTest, SSHWithAnySavedClientOpensSshInATerminalAndSavesTheTerminal) {
  programs.AddTerminal("gnome-terminal");
  programs.AddRecorder("ssh");
  settings::Socket saved = socket("res1", "ssh");
  // A saved SSH client other than "terminal" still takes the terminal path. Afterwards the stored
  // choice becomes "terminal" and the saved user name is kept.
  saved.SshClient = "some-other-client";
  saved.Username = "alice";
  storeSocket(saved);

  launcher->Open(resource("ssh"));

  // The resource's name is the host, its upstream port the port.
  EXPECT_THAT(programs.WaitForCalls("ssh"), ElementsAre(Call{"-p", "8443", "alice@res1"}));
  ExpectOnlyAnnounced("recorded");
  auto stored = storedSocket("res1");
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->SshClient, "terminal");
  EXPECT_EQ(stored->Username, "alice");
  // The terminal path neither asks the GUI for a window nor opens a browser.
  EXPECT_THAT(Requests(), IsEmpty());
  EXPECT_THAT(programs.Calls("xdg-open"), IsEmpty());
}

// No terminal is registered. The terminal layer and then the SSH layer each log a line, and the
// refresh is still published.
TEST_F(ClientChoiceTest, SSHWithoutATerminalLogsAndStillAnnounces) {
  settings::Socket saved = socket("res1", "ssh");
  saved.SshClient = "terminal";
  storeSocket(saved);

  launcher->Open(resource("ssh"));

  EXPECT_EQ(Messages(),
            (std::vector<std::string>{"failed to execute with linux terminal", "failed to open ssh terminal"}));
  EXPECT_EQ(ErrorField(), R"({"error":"no terminal found"})");
  ExpectOnlyAnnounced("recorded");
}

struct PortalCase {
  std::string type;
  std::string currentOrg;
  std::string address;
};

// Prints only the type, so gtest output names each case briefly.
void PrintTo(const PortalCase& c, std::ostream* os) { *os << c.type; }

class PortalTest : public ::testing::TestWithParam<PortalCase> {};

// With no saved socket, xdg-open gets kOrigin plus the route. A non-empty org adds autoLogin=yes
// and the org. The "a&b c" case shows the org is inserted unescaped.
TEST_P(PortalTest, WithoutASavedClientTheWebClientPortalOpens) {
  Harness h;
  h.appState.SetCurrentOrg(GetParam().currentOrg);
  h.launcher->Open(resource(GetParam().type));

  EXPECT_THAT(h.programs.WaitForCalls("xdg-open"), ElementsAre(Call{kOrigin + GetParam().address}));
  EXPECT_EQ(h.journal.Lines(), std::vector<std::string>{"RefreshResources unrecorded"});
  EXPECT_THAT(h.Requests(), IsEmpty());
  EXPECT_THAT(h.Messages(), IsEmpty());
}

// Each case is named by type plus "_org" or "_no_org", and gtest needs these names to be unique.
// The four cases give ssh_org, ssh_no_org, vnc_org and database_org.
INSTANTIATE_TEST_SUITE_P(
    Families, PortalTest,
    ::testing::Values(PortalCase{"ssh", "acme", "/#/ssh/res1.acme.internal?autoLogin=yes&org=acme"},
                      PortalCase{"ssh", "", "/#/ssh/res1.acme.internal"},
                      PortalCase{"vnc", "acme", "/#/vnc/res1.acme.internal?autoLogin=yes&org=acme"},
                      PortalCase{"database", "a&b c", "/#/database/res1.acme.internal?autoLogin=yes&org=a&b c"}),
    [](const auto& p) { return p.param.type + (p.param.currentOrg.empty() ? "_no_org" : "_org"); });

// OpenWith launches nothing. It asks the GUI for the service window with the saved choices
// unchanged, publishes no event, and writes no preference.
TEST_F(ClientChoiceTest, SSHOpenWithSendsTheSavedChoiceAsItIs) {
  settings::Socket saved = socket("res1", "ssh");
  saved.SshClient = "terminal";
  storeSocket(saved);

  launcher->OpenWith(resource("ssh"));

  const protos::OpenRequest request = OnlyRequest();
  EXPECT_EQ(request.url(), "service");
  EXPECT_EQ(request.current_org(), "acme");
  EXPECT_EQ(request.service_metadata().ssh_client(), "terminal");
  EXPECT_EQ(request.service_metadata().ssh_username(), "") << "an empty saved user name is not replaced";
  // The upstream user name field is set even though empty; the Snowflake window, by contrast,
  // leaves it unset.
  EXPECT_TRUE(request.service_metadata().has_upstream_username());
  EXPECT_EQ(request.service_metadata().ipv4_address(), "");
  EXPECT_EQ(journal.Lines(), std::vector<std::string>{"window service recorded"}) << "no event";
  EXPECT_EQ(storedSocket("res1"), saved) << "no preference write";
}

// --- VNC ------------------------------------------------------------------------------------

TEST_F(ClientChoiceTest, VNCRunsTheSavedViewerAndAnnouncesAfterItExits) {
  programs.AddRecorder("tightvnc");
  settings::Socket saved = socket("res1", "vnc");
  saved.VncClient = "TightVNC";
  // A zero timestamp is stored so the later check shows that the launch writes the time of use.
  saved.LastUsed = settings::Timestamp();
  storeSocket(saved);
  // The note is appended to a journal line when it is written. "after viewer" therefore shows the
  // refresh was published only once the viewer had been called.
  note = [&] { return programs.Calls("tightvnc").empty() ? " before viewer" : " after viewer"; };

  launcher->Open(resource("vnc"));

  EXPECT_THAT(programs.Calls("tightvnc"), ElementsAre(Call{"res1"}));
  EXPECT_EQ(journal.Lines(), std::vector<std::string>{"RefreshResources recorded after viewer"});
  auto stored = storedSocket("res1");
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->VncClient, "TightVNC");
  EXPECT_FALSE(stored->LastUsed.IsZero()) << "the use is written";
}

TEST_F(ClientChoiceTest, VNCWithAnUnknownViewerLogsAndStillAnnounces) {
  settings::Socket saved = socket("res1", "vnc");
  // Differs from the accepted "TightVNC" only by a space, and is rejected as unsupported.
  saved.VncClient = "Tight VNC";
  storeSocket(saved);

  launcher->Open(resource("vnc"));

  EXPECT_EQ(Messages(), std::vector<std::string>{"failed to connect to VNC"});
  EXPECT_EQ(ErrorField(), R"({"error":"VNC client not supported"})");
  ExpectOnlyAnnounced("recorded");
}

// The saved viewer is sent only when the upstream type is "vnc". With "rfb", vnc_client is empty
// while url and org stay the same.
TEST_F(ClientChoiceTest, VNCOpenWithLooksTheViewerUpByTheUpstreamType) {
  settings::Socket saved = socket("res1", "vnc");
  saved.VncClient = "RealVNC";
  storeSocket(saved);

  auto desktop = resource("vnc");
  desktop.UpstreamType = "vnc";
  launcher->OpenWith(desktop);
  desktop.UpstreamType = "rfb";
  launcher->OpenWith(desktop);

  ASSERT_EQ(Requests().size(), 2u);
  EXPECT_EQ(Requests()[0].service_metadata().vnc_client(), "RealVNC");
  EXPECT_EQ(Requests()[1].service_metadata().vnc_client(), "");
  EXPECT_EQ(Requests()[1].url(), "service");
  EXPECT_EQ(Requests()[1].current_org(), "acme");
  EXPECT_EQ(journal.Lines(), (std::vector<std::string>{"window service recorded", "window service recorded"}));
}

// --- Database -------------------------------------------------------------------------------

struct DatabaseCase {
  std::string label;
  std::string upstream;
  std::uint32_t port;
  std::string client;
  std::string program;
  // The exact argument list the client program must receive.
  Call argv;
};

void PrintTo(const DatabaseCase& c, std::ostream* os) { *os << c.label; }

class DatabaseLaunchTest : public ::testing::TestWithParam<DatabaseCase> {};

// The saved client is started against the resource name. The refresh follows its run, nothing is
// logged, and no browser opens.
TEST_P(DatabaseLaunchTest, StartsTheSavedClientOnTheResourceName) {
  const DatabaseCase& c = GetParam();
  Harness h;
  h.programs.AddRecorder(c.program);
  settings::Socket saved = socket("res1", "database");
  saved.DatabaseClient = c.client;
  storeSocket(saved);
  h.note = [&] { return h.programs.Calls(c.program).empty() ? " before client" : " after client"; };

  auto db = resource("database");
  db.UpstreamType = c.upstream;
  db.UpstreamPort = c.port;
  h.launcher->Open(db);

  EXPECT_THAT(h.programs.Calls(c.program), ElementsAre(c.argv));
  EXPECT_EQ(h.journal.Lines(), std::vector<std::string>{"RefreshResources recorded after client"});
  EXPECT_THAT(h.Messages(), IsEmpty());
  EXPECT_THAT(h.programs.Calls("xdg-open"), IsEmpty());
}

// In the ssms case, mssql with port 0 gets 1433, written as "tcp:host,port" followed by the user
// flag. Case names come from the label.
INSTANTIATE_TEST_SUITE_P(
    Clients, DatabaseLaunchTest,
    ::testing::Values(
        // The default port of the engine when none is set.
        DatabaseCase{"tableplus_default_port",
                     "postgres",
                     0,
                     "TablePlus",
                     "tableplus",
                     {"postgres://res1:5432?Environment=local&name=res1"}},
        // An engine without a known port gets 0, even with a port set.
        DatabaseCase{"dbeaver_unknown_engine",
                     "oracle",
                     1521,
                     "DBeaver",
                     "dbeaver",
                     {"--args", "-con",
                      "host=res1|port=0|database=|driver=mariadb|user=placeholder|savePassword=true|"
                      "openConsole=true|prop.useSSL=false"}},
        DatabaseCase{"ssms", "mssql", 0, "ssms", "ssms", {"-S", "tcp:res1,1433", "-U", "quorvel"}}),
    [](const auto& p) { return p.param.label; });

// "mysql workbench" is not a supported client. The launch logs, still announces, and leaves the
// stored choice untouched.
TEST_F(ClientChoiceTest, DatabaseWithAnUnknownClientLogsAndStillAnnounces) {
  settings::Socket saved = socket("res1", "database");
  saved.DatabaseClient = "mysql workbench";
  storeSocket(saved);

  launcher->Open(resource("database"));

  EXPECT_EQ(Messages(), std::vector<std::string>{"failed to connect to database"});
  EXPECT_EQ(ErrorField(), R"({"error":"client not supported"})");
  ExpectOnlyAnnounced("recorded");
  EXPECT_EQ(storedSocket("res1")->DatabaseClient, "mysql workbench");
}

// Only the database name was saved. It is sent as it is, and the empty client is not filled in.
TEST_F(ClientChoiceTest, DatabaseOpenWithSendsTheSavedChoiceAsItIs) {
  settings::Socket saved = socket("res1", "database");
  saved.DatabaseName = "shop";
  storeSocket(saved);

  launcher->OpenWith(resource("database"));

  const protos::OpenRequest request = OnlyRequest();
  EXPECT_EQ(request.url(), "service");
  EXPECT_EQ(request.current_org(), "acme");
  EXPECT_EQ(request.service_metadata().database_name(), "shop");
  EXPECT_EQ(request.service_metadata().database_client(), "") << "an empty saved client is not replaced";
  EXPECT_EQ(journal.Lines(), std::vector<std::string>{"window service recorded"});
}

// --- Snowflake ------------------------------------------------------------------------------

TEST_F(ClientChoiceTest, SnowflakeWithoutASavedClientShowsTheWindowThenAnnounces) {
  // With no saved client, the GUI window is requested first with the client-portal choice, and
  // then the refresh is published.
  launcher->Open(resource("snowflake"));

  const protos::OpenRequest request = OnlyRequest();
  EXPECT_EQ(request.url(), "service");
  EXPECT_EQ(request.current_org(), "acme");
  const protos::ServiceMetadata& m = request.service_metadata();
  EXPECT_EQ(m.snowflake_client(), "client-portal");
  EXPECT_FALSE(m.has_upstream_username()) << "the Snowflake window carries no SSH details";
  EXPECT_EQ(m.upstream_ssh_type(), "");
  EXPECT_EQ(m.dns_name(), "res1.acme.internal");
  // Two tags and one public IP come from the harness's resource, passed through unchanged.
  EXPECT_EQ(m.tags().size(), 2);
  EXPECT_EQ(m.public_ips_size(), 1);
  EXPECT_EQ(journal.Lines(), (std::vector<std::string>{"window service unrecorded", "RefreshResources unrecorded"}));

  // OpenWith adds a single window line and publishes no event, so the journal reaches three lines.
  launcher->OpenWith(resource("snowflake"));
  EXPECT_EQ(journal.Lines().size(), 3u) << "OpenWith alone publishes nothing";
}

TEST_F(ClientChoiceTest, SnowflakeWithASavedClientRunsSnowsqlWithTheOrganizationsCertificate) {
  programs.AddTerminal("konsole");
  programs.AddRecorder("snowsql");
  settings::Socket saved = socket("res1", "snowflake");
  saved.DatabaseClient = "snowsql";
  saved.DatabaseName = "SALES";
  storeSocket(saved);
  // The UUID must consist only of letters, digits, '-' and '_', because it names the certificate
  // file.
  service::OrgDetails details;
  details.UUID = "0b7e3c1e-1111-4222-8333-444455556666";
  details.OrgCaCert = "PEM";
  appState.SetOrgDetails(details);

  launcher->Open(resource("snowflake"));

  EXPECT_THAT(programs.WaitForCalls("snowsql"),
              ElementsAre(Call{"--noup", "--host", "res1", "--accountname", "res1-via-quorvel", "--username",
                               "quorvel-managed", "--dbname", "SALES"}));
  // The certificate file is named after the organization UUID and must hold exactly the
  // organization's PEM text.
  std::ifstream cert(programs.Tmp() + "/0b7e3c1e-1111-4222-8333-444455556666-ca.crt");
  std::stringstream text;
  text << cert.rdbuf();
  EXPECT_EQ(text.str(), "PEM");
  ExpectOnlyAnnounced("recorded");
  EXPECT_THAT(Requests(), IsEmpty());

  // OpenWith then sends the saved "snowsql" instead of the client-portal default.
  launcher->OpenWith(resource("snowflake"));
  EXPECT_EQ(OnlyRequest().service_metadata().snowflake_client(), "snowsql");
}

// Without organization details the UUID is empty, so writing the certificate fails before the
// terminal is ever run.
TEST_F(ClientChoiceTest, SnowflakeWithoutOrganizationDetailsLogsAndStillAnnounces) {
  programs.AddTerminal("konsole");
  settings::Socket saved = socket("res1", "snowflake");
  saved.DatabaseClient = "snowsql";
  storeSocket(saved);

  launcher->Open(resource("snowflake"));

  EXPECT_EQ(Messages(), std::vector<std::string>{"failed to connect to snowflake"});
  EXPECT_EQ(ErrorField(), R"({"error":"failed to ensure CA certificate: organization details are not known"})");
  ExpectOnlyAnnounced("recorded");
  EXPECT_THAT(programs.Calls("konsole"), IsEmpty());
}

// --- failures the user is told about ----------------------------------------------------------

struct FailureCase {
  // Names the case in gtest output.
  std::string label;
  std::string type;
  std::string name;
  std::function<void(settings::Socket&)> save;  // the client saved for the resource
  std::vector<std::string> installed;             // stand-in programs; a terminal runs what it is given
  std::optional<LaunchFailure> told;              // nullopt: only logged
};

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.label; }

class LaunchFailureTest : public ::testing::TestWithParam<FailureCase> {};

// Every launch failure is still logged. Only the failures the user can act on also reach Failures,
// carrying the resource, the reason and the program.
TEST_P(LaunchFailureTest, OnlyFailuresTheUserCanActOnAreReported) {
  const FailureCase& c = GetParam();
  Harness h;
  // konsole is registered as a terminal. Other programs are recorders given 1, which the
  // tool_failed case expects to end in an error.
  for (const std::string& program : c.installed) {
    program == "konsole" ? h.programs.AddTerminal(program) : h.programs.AddRecorder(program, 1);
  }
  settings::Socket saved = socket(c.name, c.type);
  c.save(saved);
  storeSocket(saved);

  auto target = resource(c.type, c.name);
  // Set for every case, so the database clients have an engine to connect with.
  target.UpstreamType = "postgres";
  h.launcher->Open(target);

  // SSH failures log two lines, as in SSHWithoutATerminalLogsAndStillAnnounces; other families log
  // one. The bool adds 1 for ssh.
  EXPECT_EQ(h.Messages().size(), 1u + (c.type == "ssh")) << "the failure is still logged as before";
  if (c.told) {
    ASSERT_EQ(h.Failures().size(), 1u);
    EXPECT_EQ(h.Failures()[0].resource, c.told->resource);
    EXPECT_EQ(h.Failures()[0].reason, c.told->reason);
    EXPECT_EQ(h.Failures()[0].program, c.told->program);
  } else {
    EXPECT_THAT(h.Failures(), IsEmpty());
  }
}

// A missing program gives kProgramNotInstalled with the saved client name. A shell client or SSH
// without a terminal gives kTerminalNotInstalled. Control characters in a name give kUnsafeName.
// "Tableplus" differs from "TablePlus" only in case and is only logged.
INSTANTIATE_TEST_SUITE_P(
    Launches, LaunchFailureTest,
    ::testing::Values(
        FailureCase{"viewer_missing",
                    "vnc",
                    "desk",
                    [](auto& s) { s.VncClient = "TightVNC"; },
                    {},
                    LaunchFailure{"desk", FailureReason::kProgramNotInstalled, "TightVNC"}},
        FailureCase{"tool_missing",
                    "database",
                    "db",
                    [](auto& s) { s.DatabaseClient = "TablePlus"; },
                    {},
                    LaunchFailure{"db", FailureReason::kProgramNotInstalled, "TablePlus"}},
        FailureCase{"no_terminal_for_a_shell",
                    "database",
                    "db",
                    [](auto& s) { s.DatabaseClient = "psql"; },
                    {},
                    LaunchFailure{"db", FailureReason::kTerminalNotInstalled, "psql"}},
        FailureCase{"no_terminal_for_ssh",
                    "ssh",
                    "host",
                    [](auto& s) { s.SshClient = "terminal"; },
                    {},
                    LaunchFailure{"host", FailureReason::kTerminalNotInstalled, "ssh"}},
        FailureCase{"unsafe_name",
                    "ssh",
                    "host\x1b]0;x\x07",
                    [](auto& s) { s.SshClient = "terminal"; },
                    {"konsole"},
                    LaunchFailure{"host\x1b]0;x\x07", FailureReason::kUnsafeName, "ssh"}},
        FailureCase{"unsafe_database_name",
                    "database",
                    "db",
                    [](auto& s) {
                      // A newline in the database name is rejected as unsafe even though a
                      // terminal is installed.
                      s.DatabaseClient = "psql";
                      s.DatabaseName = "shop\n";
                    },
                    {"konsole"},
                    LaunchFailure{"db", FailureReason::kUnsafeName, "psql"}},
        // The tool ran and ended with an error: the user saw it, nothing to add.
        FailureCase{"tool_failed",
                    "database",
                    "db",
                    [](auto& s) { s.DatabaseClient = "TablePlus"; },
                    {"tableplus"},
                    std::nullopt},
        FailureCase{
            "unknown_client", "database", "db", [](auto& s) { s.DatabaseClient = "Tableplus"; }, {}, std::nullopt}),
    [](const auto& p) { return p.param.label; });

}  // namespace
}  // namespace quorvel::launch
