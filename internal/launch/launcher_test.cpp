/*
 * Drives the dispatcher from launcher.h through the test harness, which supplies the launcher, a
 * journal of tray and GUI calls, a log, a preferences home, programs that record their arguments
 * and the failures passed to the user, and checks what each family leaves behind. Parameterized
 * cases require Open and OpenWith to match for families without a client choice. A table of
 * session variables and installed clients fixes the order in which an RDP client is chosen.
 * Further tests cover refused names, unknown types, failed window requests and an unreadable
 * preferences file.
 */
#include "internal/launch/launcher.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "internal/launch/test_harness.h"
#include "lib/testsupport/scoped_env.h"

namespace quorvel::launch {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Each TEST_F gets its own harness; the parameterized and table tests below build a fresh Harness
// per case, so no calls, log entries or preferences carry over between cases.
class LauncherTest : public ::testing::Test, public Harness {};

// --- the families without a client choice ---------------------------------------------------

struct DirectCase {
  std::string type;
  // Expected journal lines in order; as the cases pair them with recordedType, the recorded or
  // unrecorded suffix tells whether the use was on file at that call.
  std::vector<std::string> journal;
  std::string program;  // started and not waited for; "" when none
  Call programArgs;
  std::string recordedType;  // the type the use is recorded with; "" when it is not
};

void PrintTo(const DirectCase& c, std::ostream* os) { *os << c.type; }

class DirectFamilyTest : public ::testing::TestWithParam<DirectCase> {};

TEST_P(DirectFamilyTest, OpenAndOpenWithDoTheSame) {
  const DirectCase& c = GetParam();
  // Each action runs on a fresh harness, so both passes meet the same expectations without seeing
  // each other's calls or records.
  for (bool openWith : {false, true}) {
    SCOPED_TRACE(openWith ? "OpenWith" : "Open");
    Harness h;
    // Without an installed RDP client the rdp case would start nothing; the other families ignore
    // it.
    h.programs.AddRecorder("mstsc");
    openWith ? h.launcher->OpenWith(resource(c.type)) : h.launcher->Open(resource(c.type));

    EXPECT_EQ(h.journal.Lines(), c.journal);
    if (!c.program.empty()) {
      EXPECT_THAT(h.programs.WaitForCalls(c.program), ElementsAre(c.programArgs));
    }
    auto stored = storedSocket("res1");
    if (c.recordedType.empty()) {
      EXPECT_FALSE(stored);
    } else {
      ASSERT_TRUE(stored);
      EXPECT_EQ(stored->SocketType, c.recordedType);
      // A record of use carries only name, time and type, so every client field of the stored
      // entry must be empty.
      EXPECT_EQ(
          stored->SshClient + stored->Username + stored->DatabaseClient + stored->DatabaseName + stored->VncClient, "");
    }
    // No window here is tied to an organization, and only the kubernetes window carries the
    // resource's two addresses.
    for (const auto& request : h.Requests()) {
      EXPECT_EQ(request.current_org(), "") << "these windows are not tied to an organization";
      const bool kubernetes = c.type == "kubernetes";
      EXPECT_EQ(request.service_metadata().ipv4_address(), kubernetes ? "100.64.0.7" : "");
      EXPECT_EQ(request.service_metadata().ipv6_address(), kubernetes ? "fd00::7" : "");
    }
  }
}

// tcp and tls are the only families whose use is not recorded, so no entry is stored and their
// refresh line reads unrecorded.
INSTANTIATE_TEST_SUITE_P(
    Families, DirectFamilyTest,
    ::testing::Values(
        // The scheme is always https, also for "http".
        DirectCase{"http", {"RefreshResources recorded"}, "xdg-open", {"https://res1.acme.internal"}, "http"},
        DirectCase{"https", {"RefreshResources recorded"}, "xdg-open", {"https://res1.acme.internal"}, "https"},
        // The name, not the DNS name, and no port.
        DirectCase{"rdp", {"RefreshResources recorded"}, "mstsc", {"/v:res1"}, "rdp"},
        DirectCase{"tcp", {"window dialog unrecorded", "RefreshResources unrecorded"}, "", {}, ""},
        DirectCase{"tls", {"window dialog unrecorded", "RefreshResources unrecorded"}, "", {}, ""},
        DirectCase{"elasticsearch", {"window dialog unrecorded", "RefreshResources recorded"}, "", {}, "elasticsearch"},
        DirectCase{
            "kubernetes", {"window kubernetes_socket unrecorded", "RefreshResources recorded"}, "", {}, "kubernetes"}),
    [](const auto& p) { return p.param.type; });

// Types match case-sensitively and node types are no family, so none of these reaches a launcher:
// no journal line, log entry, preferences file or browser start.
TEST_F(LauncherTest, UnknownTypesLeaveNoTrace) {
  for (const std::string type : {"HTTP", "Ssh", "", "exit_node", "subnet_router"}) {
    launcher->Open(resource(type));
    launcher->OpenWith(resource(type));
  }
  EXPECT_THAT(journal.Lines(), IsEmpty());
  EXPECT_THAT(logger.Entries(), IsEmpty());
  EXPECT_FALSE(std::filesystem::exists(programs.Home() + "/.quorvel/preference.json"));
  EXPECT_THAT(programs.Calls("xdg-open"), IsEmpty());
}

// An empty DNS name still starts the opener, with the scheme alone as address.
TEST_F(LauncherTest, AnEmptyDNSNameOpensTheBareScheme) {
  auto web = resource("http");
  web.DnsName = "";
  launcher->Open(web);
  EXPECT_THAT(programs.WaitForCalls("xdg-open"), ElementsAre(Call{"https://"}));
}

// Checks the copy made by serviceMetadata: resource fields, tags and public addresses come across,
// while client fields and the two addresses stay empty.
TEST_F(LauncherTest, AWindowRequestDescribesTheResource) {
  launcher->Open(resource("elasticsearch"));

  ASSERT_EQ(Requests().size(), 1u);
  const protos::OpenRequest request = Requests()[0];
  EXPECT_EQ(request.url(), "dialog");
  EXPECT_EQ(request.loading_message(), "");
  EXPECT_EQ(request.display_text(), "");
  const protos::ServiceMetadata& m = request.service_metadata();
  EXPECT_EQ(m.type(), "elasticsearch");
  EXPECT_EQ(m.name(), "res1");
  EXPECT_EQ(m.upstream_type(), "upstream");
  EXPECT_EQ(m.dns_name(), "res1.acme.internal");
  EXPECT_EQ(m.upstream_port(), 8443u);
  EXPECT_TRUE(m.has_upstream_username());
  EXPECT_EQ(m.upstream_ssh_type(), "ssh-type");
  EXPECT_EQ(m.tags().size(), 2);
  EXPECT_EQ(m.tags().at("team"), "core");
  ASSERT_EQ(m.public_ips_size(), 1);
  EXPECT_EQ(m.public_ips(0).ip_address(), "203.0.113.9");
  EXPECT_EQ(m.public_ips(0).type(), protos::IPV6);
  EXPECT_EQ(m.public_ips(0).metadata().country_code(), "DE");
  EXPECT_EQ(m.public_ips(0).metadata().city_name(), "Berlin");
  for (const std::string& client : {m.database_name(), m.database_client(), m.ssh_client(), m.ssh_username(),
                                    m.vnc_client(), m.snowflake_client(), m.ipv4_address(), m.ipv6_address()}) {
    EXPECT_EQ(client, "");
  }
}

// Both requests fail with the same gRPC Unavailable error (code 14); each logs the error with the
// resource, then still logs a response, the empty message rendered as {}, and the refresh still
// follows.
TEST_F(LauncherTest, AFailedWindowRequestIsLoggedAndTheRestStillHappens) {
  gui.FailOpen(Error("rpc error: code = Unavailable desc = connection refused", GrpcCode(14)));
  launcher->Open(resource("tcp"));
  launcher->Open(resource("kubernetes"));

  auto entries = logger.Entries();
  // Two entries per request: the failure, then the response line that askForWindow always writes.
  ASSERT_EQ(entries.size(), 4u);
  EXPECT_EQ(entries[0].level, logs::Level::Error);
  EXPECT_EQ(entries[0].message, "failed to open resource window");
  EXPECT_EQ(entries[0].fields,
            R"({"service":"res1","error":"rpc error: code = Unavailable desc = connection refused"})");
  EXPECT_EQ(entries[1].level, logs::Level::Info);
  EXPECT_EQ(entries[1].message, "response");
  EXPECT_EQ(entries[1].fields, R"({"response":{}})");
  EXPECT_EQ(entries[2].message, "failed to open kubernetes socket");
  EXPECT_EQ(entries[3].message, "response");
  EXPECT_EQ(journal.Lines(),
            (std::vector<std::string>{"window dialog unrecorded", "RefreshResources unrecorded",
                                      "window kubernetes_socket unrecorded", "RefreshResources recorded"}));
}

// On success only the response line is logged, with the GUI's answer as JSON.
TEST_F(LauncherTest, ASuccessfulWindowRequestLogsTheAnswer) {
  launcher->Open(resource("tcp"));
  EXPECT_EQ(Messages(), std::vector<std::string>{"response"});
  EXPECT_EQ(logger.Entries()[0].fields, R"({"response":{"ok":true}})");
}

// --- RDP: the first client installed --------------------------------------------------------

struct RDPCase {
  const char* name;
  bool wayland;
  bool x11;
  std::vector<std::string> installed;
  // The only program that may be called; every other installed client must stay uncalled.
  std::string started;
  Call args;
};

// Each client alone, then the order among several. Every case is a real start of a stand-in that
// records its arguments.
TEST(RDPLauncherTest, OpensWithTheFirstClientInstalledForTheSession) {
  // The order these cases fix: mstsc first; on Wayland the wl clients next; freerdp 3 before
  // freerdp 2; freerdp before remmina; remmina before the other desktop clients. A wl client is
  // skipped without WAYLAND_DISPLAY and an x client without DISPLAY.
  const RDPCase cases[] = {
      {"mstsc alone", false, true, {"mstsc"}, "mstsc", {"/v:res1"}},
      {"xfreerdp3 alone", false, true, {"xfreerdp3"}, "xfreerdp3", {"/v:res1"}},
      {"xfreerdp alone", false, true, {"xfreerdp"}, "xfreerdp", {"/v:res1"}},
      {"wlfreerdp3 alone on wayland", true, false, {"wlfreerdp3"}, "wlfreerdp3", {"/v:res1"}},
      {"wlfreerdp alone on wayland", true, false, {"wlfreerdp"}, "wlfreerdp", {"/v:res1"}},
      {"remmina alone", false, true, {"remmina"}, "remmina", {"-c", "rdp://res1"}},
      {"gnome-connections alone", true, false, {"gnome-connections"}, "gnome-connections", {"rdp://res1"}},
      {"krdc alone", false, true, {"krdc"}, "krdc", {"rdp://res1"}},
      {"mstsc comes first", true, true, {"mstsc", "wlfreerdp", "xfreerdp", "remmina"}, "mstsc", {"/v:res1"}},
      {"freerdp 3 before 2", false, true, {"xfreerdp3", "xfreerdp"}, "xfreerdp3", {"/v:res1"}},
      {"wayland's own client first there", true, true, {"xfreerdp", "wlfreerdp"}, "wlfreerdp", {"/v:res1"}},
      {"no wayland client under x11", false, true, {"wlfreerdp", "xfreerdp"}, "xfreerdp", {"/v:res1"}},
      {"no x client without a display", true, false, {"xfreerdp", "krdc"}, "krdc", {"rdp://res1"}},
      {"freerdp before the desktops' clients",
       false,
       true,
       {"krdc", "gnome-connections", "remmina", "xfreerdp"},
       "xfreerdp",
       {"/v:res1"}},
      {"remmina before the other desktop clients",
       true,
       false,
       {"krdc", "gnome-connections", "remmina"},
       "remmina",
       {"-c", "rdp://res1"}},
  };
  for (const RDPCase& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h;
    ::quorvel::test::ScopedEnv session;
    // Both session variables are set in every case, nullopt leaving one unset, so the choice does
    // not depend on the session the tests run in.
    session.Set("WAYLAND_DISPLAY", c.wayland ? std::optional<std::string>("wayland-0") : std::nullopt);
    session.Set("DISPLAY", c.x11 ? std::optional<std::string>(":0") : std::nullopt);
    for (const std::string& program : c.installed) h.programs.AddRecorder(program);

    h.launcher->Open(resource("rdp"));

    EXPECT_THAT(h.programs.WaitForCalls(c.started), ElementsAre(c.args));
    // The choice must stop at the first match: no later client is also started.
    for (const std::string& program : c.installed) {
      if (program != c.started) {
        EXPECT_THAT(h.programs.Calls(program), IsEmpty()) << program;
      }
    }
    // A successful start logs nothing, reports nothing and records the use before the refresh.
    EXPECT_THAT(h.Messages(), IsEmpty());
    EXPECT_THAT(h.Failures(), IsEmpty());
    EXPECT_EQ(h.journal.Lines(), std::vector<std::string>{"RefreshResources recorded"});
  }
}

// This fixture installs no RDP client, so the failure names a generic program and what to install;
// unlike a refused name below, the use is still recorded.
TEST_F(LauncherTest, WithoutAnRDPClientTheUserIsToldWhatToInstallAndTheUseStillRecorded) {
  launcher->Open(resource("rdp"));
  ASSERT_EQ(Messages(), std::vector<std::string>{"failed to open RDP"});
  EXPECT_EQ(logger.Entries()[0].fields, R"({"error":"no RDP client installed"})");
  EXPECT_EQ(journal.Lines(), std::vector<std::string>{"RefreshResources recorded"});
  ASSERT_EQ(Failures().size(), 1u) << "and the user is told";
  EXPECT_EQ(Failures()[0].resource, "res1");
  EXPECT_EQ(Failures()[0].reason, FailureReason::kProgramNotInstalled);
  EXPECT_EQ(Failures()[0].program, "a remote desktop client");
  EXPECT_EQ(Failures()[0].install, "FreeRDP (freerdp2-x11) or Remmina");
}

// A name that is no host could become an option or change the rdp:// address: no client starts.
TEST_F(LauncherTest, AnRDPNameThatIsNoHostStartsNothing) {
  for (const std::string program : {"mstsc", "xfreerdp", "remmina", "gnome-connections"}) {
    programs.AddRecorder(program);
  }
  // Options, extra arguments, shell separators, user and path parts, a scheme, a line break, an
  // empty name and a port are all refused, each with one log line, one kUnsafeName failure and an
  // unrecorded refresh.
  const std::string names[] = {"-x",        "/v:other",  "res1 /u:admin", "res1;reboot",
                               "evil@host", "host/path", "rdp://host",    "host\nname",
                               "",          "host:3390"};
  for (const std::string& name : names) launcher->Open(resource("rdp", name));
  for (const std::string program : {"mstsc", "xfreerdp", "remmina", "gnome-connections"}) {
    EXPECT_THAT(programs.Calls(program), IsEmpty()) << program;
  }
  EXPECT_EQ(Messages(), std::vector<std::string>(std::size(names), "failed to open RDP"));
  ASSERT_EQ(Failures().size(), std::size(names));
  for (const LaunchFailure& failure : Failures()) EXPECT_EQ(failure.reason, FailureReason::kUnsafeName);
  EXPECT_EQ(journal.Count("RefreshResources unrecorded"), static_cast<int>(std::size(names)));
}

// A corrupt preferences file makes recording fail silently: no error is logged, and the refresh
// still comes but reads unrecorded.
TEST_F(LauncherTest, AnUnreadablePreferencesFileStillAnnounces) {
  std::ofstream(programs.Home() + "/.quorvel/preference.json") << "[broken";
  launcher->Open(resource("elasticsearch"));
  EXPECT_EQ(journal.Lines(), (std::vector<std::string>{"window dialog unrecorded", "RefreshResources unrecorded"}));
  EXPECT_EQ(Messages(), std::vector<std::string>{"response"});
}

}  // namespace
}  // namespace quorvel::launch
