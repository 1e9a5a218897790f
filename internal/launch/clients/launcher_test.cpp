/*
 * Tests Launcher against fake programs installed by TestPrograms: recorders that note their
 * arguments and exit with a chosen status, terminals that run the command they are handed, and
 * scripts. Each test builds its own TestPrograms, then checks the exact arguments each program
 * got, the line written to the plain log, which emulators `which` probed, and whether the
 * preference file now stores a socket for the resource. Parameterized suites walk every terminal
 * template, database client and VNC viewer. The hostile-name tests check two things: odd names
 * arrive as one argument and run nothing, and refused names start no program, write no connection
 * file and save no choice.
 */
#include "internal/launch/clients/launcher.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "internal/launch/clients/test_programs.h"
#include "internal/settings/preference.h"
#include "lib/plainlog/plainlog.h"

namespace quorvel::launch::clients {
namespace {

using test::Call;
using test::TestPrograms;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Captures the plain log, where the terminal command line goes.
class PlainLogCapture {
 public:
  // Points the plain log at an anonymous temporary file for the object's lifetime; the destructor
  // detaches the log before closing the file so no later log line goes to a closed stream.
  PlainLogCapture() : file_(std::tmpfile()) { plainlog::SetOutputForTesting(file_); }
  ~PlainLogCapture() {
    plainlog::SetOutputForTesting(nullptr);
    std::fclose(file_);
  }
  // Flushes the logger's pending output, then reads the whole file from its start in 4096-byte
  // chunks, so every line logged so far is returned.
  std::string Text() const {
    std::fflush(file_);
    std::rewind(file_);
    std::string text;
    char buffer[4096];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, file_)) > 0;) text.append(buffer, n);
    return text;
  }

 private:
  std::FILE* file_;
};

// Reads the preference file afresh on each call, so it sees what a launch has just saved; an empty
// optional means no socket is stored under that name.
std::optional<settings::Socket> storedSocket(const std::string& name) { return settings::Read().data.Socket(name); }

// The last argument of each `which` call is the program probed, listed in probe order; a call
// without arguments shows as "".
std::vector<std::string> probes(const TestPrograms& programs) {
  std::vector<std::string> names;
  for (const Call& call : programs.Calls("which")) names.push_back(call.empty() ? "" : call.back());
  return names;
}

// --- terminal -------------------------------------------------------------------------------

struct TerminalCase {
  std::string terminal;
  Call expected;  // what the emulator receives
};

// Gives gtest the terminal name to print for a case instead of a byte dump of the struct.
void PrintTo(const TerminalCase& c, std::ostream* os) { *os << c.terminal; }

class OpenInTerminalTest : public ::testing::TestWithParam<TerminalCase> {};

TEST_P(OpenInTerminalTest, RunsTheCommandUnderBashInTheFoundTerminal) {
  TestPrograms programs;
  PlainLogCapture log;
  programs.AddTerminal(GetParam().terminal);
  programs.AddRecorder("mysql");

  // The command arrives already quoted, as the launcher's own shell lines are, while the name is
  // passed raw to become the window title.
  ASSERT_TRUE(Launcher{}.OpenInTerminal("mysql -h 'db one'", "db one"));

  // WaitForCalls is needed because the terminal is started and left running, so its call may be
  // recorded only after OpenInTerminal has returned.
  EXPECT_THAT(programs.WaitForCalls(GetParam().terminal), ElementsAre(GetParam().expected));
  // The shell ran the command as the emulator would: the quoted host is one argument.
  EXPECT_THAT(programs.WaitForCalls("mysql"), ElementsAre(Call{"-h", "db one"}));
  EXPECT_THAT(log.Text(), HasSubstr("Terminal command: " + GetParam().terminal + " "));
}

// The trailing "exec bash" replaces the finished command with an interactive shell, so the window
// stays open after the client exits.
const std::string kScript = "mysql -h 'db one'; exec bash";

// Each row's option before bash is that emulator's shellOption, so xterm gets "-e" although its
// sshOption is "--". The two emulators with shellAsOneWord (xfce4-terminal and mate-terminal) get
// a single word `bash -c '<script>'`, with each single quote in the script written as '\'' so
// their own splitting restores the script. The others get bash, -c and the script as separate
// words.
INSTANTIATE_TEST_SUITE_P(
    Templates, OpenInTerminalTest,
    ::testing::Values(TerminalCase{"gnome-terminal", {"--title", "db one", "--", "bash", "-c", kScript}},
                      TerminalCase{"konsole", {"--title", "db one", "-e", "bash", "-c", kScript}},
                      TerminalCase{"xterm", {"-T", "db one", "-e", "bash", "-c", kScript}},
                      TerminalCase{"terminator", {"-T", "db one", "-e", "bash", "-c", kScript}},
                      TerminalCase{"xfce4-terminal",
                                   {"--title", "db one", "-e",
                                    "bash -c '" + std::string("mysql -h '\\''db one'\\''; exec bash") + "'"}},
                      TerminalCase{"lxterminal", {"--title", "db one", "-e", "bash", "-c", kScript}},
                      TerminalCase{"mate-terminal",
                                   {"--title", "db one", "-e",
                                    "bash -c '" + std::string("mysql -h '\\''db one'\\''; exec bash") + "'"}}),
    [](const auto& p) {
      // Test names may not contain '-', so "gnome-terminal" becomes "gnome_terminal".
      std::string name = p.param.terminal;
      for (char& c : name)
        if (c == '-') c = '_';
      return name;
    });

TEST(OpenInTerminal, LogsTheExactLineAndStopsProbingAtTheFirstTerminalFound) {
  TestPrograms programs;
  PlainLogCapture log;
  programs.AddTerminal("konsole");
  programs.AddTerminal("xterm");

  ASSERT_TRUE(Launcher{}.OpenInTerminal("psql -h 'x'", "x"));

  programs.WaitForCalls("konsole");
  // The logged line quotes the title and the script as single words, e.g. x as 'x', escapes the
  // script's inner quotes, and ends in a line feed; options stay unquoted.
  EXPECT_THAT(log.Text(),
              HasSubstr("Terminal command: konsole --title 'x' -e bash -c 'psql -h '\\''x'\\''; exec bash'\n"));
  // gnome-terminal is probed first and is absent; konsole is found next, so xterm is never probed
  // although it is installed.
  EXPECT_THAT(probes(programs), ElementsAre("gnome-terminal", "konsole"));
  EXPECT_TRUE(programs.Calls("xterm").empty());
}

TEST(OpenInTerminal, FailsWithoutAnyTerminal) {
  TestPrograms programs;
  auto opened = Launcher{}.OpenInTerminal("mysql -h 'x'", "x");
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().Message(), "no suitable terminal found");
  // With nothing installed, all seven rows of kEmulators are probed before the launch gives up.
  EXPECT_EQ(probes(programs).size(), 7u);
}

// --- database clients -----------------------------------------------------------------------

struct DatabaseCase {
  std::string label;
  std::string client;
  int port;
  std::string dbName;
  std::string upstream;
  std::string program;            // the recorder that should be called
  std::vector<std::string> argv;  // its arguments; "$HOME" stands for the test home
  std::string saved;              // the client remembered afterwards
};

void PrintTo(const DatabaseCase& c, std::ostream* os) { *os << c.label; }

class ConnectToDatabaseTest : public ::testing::TestWithParam<DatabaseCase> {};

TEST_P(ConnectToDatabaseTest, StartsTheClientThenSavesTheChoice) {
  const DatabaseCase& c = GetParam();
  TestPrograms programs;
  programs.AddTerminal("gnome-terminal");
  programs.AddRecorder(c.program);

  // The resource name "db1" and the host "other-host" differ, so each row shows which one its
  // client receives. The terminal clients, SSMS, Workbench, DataGrip and DBeaver get the name;
  // sqlcmd and TablePlus get the host.
  ASSERT_TRUE(Launcher{}.ConnectToDatabase("db1", "other-host", c.port, c.dbName, c.client, c.upstream));

  std::vector<std::string> expected;
  for (std::string arg : c.argv) {
    // Only the first "$HOME" in an argument is replaced, which suffices because no row's argument
    // holds it twice.
    if (auto at = arg.find("$HOME"); at != std::string::npos) arg.replace(at, 5, programs.Home());
    expected.push_back(arg);
  }
  // The saved socket is checked after the client's call has arrived, since the choice is saved
  // only once the start succeeded.
  EXPECT_THAT(programs.WaitForCalls(c.program), ElementsAre(expected));
  auto socket = storedSocket("db1");
  ASSERT_TRUE(socket);
  EXPECT_EQ(socket->SocketType, "database");
  // The saved client is the name as passed, e.g. "MySQL" stays "MySQL"; Workbench is the
  // exception, where "MySQL Workbench" is saved as "mysqlworkbench".
  EXPECT_EQ(socket->DatabaseClient, c.saved);
  EXPECT_EQ(socket->DatabaseName, c.dbName);
}

INSTANTIATE_TEST_SUITE_P(
    Clients, ConnectToDatabaseTest,
    ::testing::Values(
        DatabaseCase{"mysql", "mysql", 3306, "shop", "mysql", "mysql", {"-h", "db1", "shop"}, "mysql"},
        DatabaseCase{"MySQL_no_db", "MySQL", 3306, "", "mysql", "mysql", {"-h", "db1"}, "MySQL"},
        DatabaseCase{"mycli", "mycli", 3306, "shop", "mysql", "mycli", {"-h", "db1", "shop"}, "mycli"},
        DatabaseCase{"psql", "psql", 5432, "shop", "postgres", "psql", {"-h", "db1", "shop"}, "psql"},
        DatabaseCase{"pgcli", "pgcli", 5432, "", "postgres", "pgcli", {"-h", "db1"}, "pgcli"},
        DatabaseCase{
            "sqlcmd", "sqlcmd", 1433, "shop", "mssql", "sqlcmd", {"-S", "other-host,1433", "-d", "shop"}, "sqlcmd"},
        DatabaseCase{"sqlcmd_no_db", "sqlcmd", 1433, "", "mssql", "sqlcmd", {"-S", "other-host,1433"}, "sqlcmd"},
        // SSMS is pointed at the resource name, not the host it was given.
        DatabaseCase{"ssms",
                     "ssms",
                     1433,
                     "shop",
                     "mssql",
                     "ssms",
                     {"-S", "tcp:db1,1433", "-U", "quorvel", "-d", "shop"},
                     "ssms"},
        DatabaseCase{"workbench",
                     "mysqlworkbench",
                     3306,
                     "shop",
                     "mysql",
                     "mysql-workbench",
                     {"--configdir", "$HOME/.quorvel/mysqlworkbench", "--query", "db1"},
                     "mysqlworkbench"},
        DatabaseCase{"workbench_display_name",
                     "MySQL Workbench",
                     3306,
                     "",
                     "mysql",
                     "mysql-workbench",
                     {"--configdir", "$HOME/.quorvel/mysqlworkbench", "--query", "db1"},
                     "mysqlworkbench"},
        DatabaseCase{"tableplus",
                     "TablePlus",
                     5432,
                     "",
                     "postgres",
                     "tableplus",
                     {"postgres://other-host:5432?Environment=local&name=db1"},
                     "TablePlus"},
        DatabaseCase{
            "datagrip", "DataGrip", 5432, "shop", "postgres", "datagrip", {"$HOME/.quorvel/datagrip_db1"}, "DataGrip"},
        DatabaseCase{"dbeaver_postgres_port",
                     "DBeaver",
                     5432,
                     "shop",
                     "mysql",
                     "dbeaver",
                     {"--args", "-con",
                      "host=db1|port=5432|database=shop|driver=postgresql|user=placeholder|savePassword=true|"
                      "openConsole=true|prop.useSSL=false"},
                     "DBeaver"},
        // Any other port is described as MySQL, whatever the engine.
        DatabaseCase{"dbeaver_other_port",
                     "DBeaver",
                     5433,
                     "",
                     "postgres",
                     "dbeaver",
                     {"--args", "-con",
                      "host=db1|port=5433|database=|driver=mariadb|user=placeholder|savePassword=true|"
                      "openConsole=true|prop.useSSL=false"},
                     "DBeaver"}),
    [](const auto& p) { return p.param.label; });

TEST(ConnectToDatabase, WritesTheWorkbenchConnectionBeforeStartingIt) {
  TestPrograms programs;
  // The script exits 7 unless connections.xml in the folder given after --configdir (its second
  // argument) already names db1, so the launch succeeds only if the file was written before the
  // program started.
  programs.AddScript("mysql-workbench",
                     "grep -q '<value type=\"string\" key=\"name\">db1</value>' \"$2/connections.xml\" || exit 7\n");
  ASSERT_TRUE(Launcher{}.ConnectToDatabase("db1", "db1", 3306, "shop", "mysqlworkbench", "mysql"));
}

TEST(ConnectToDatabase, FailuresSaveNothing) {
  TestPrograms programs;
  // tableplus exits with status 3, so the test can check that a client's failing exit status
  // becomes the returned error.
  programs.AddRecorder("tableplus", 3);
  Launcher launcher;

  // "mysql workbench", in lower case with a space, matches no supported client, unlike "MySQL
  // Workbench".
  auto unknown = launcher.ConnectToDatabase("db1", "db1", 3306, "", "mysql workbench", "mysql");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().Message(), "client not supported");

  auto failed = launcher.ConnectToDatabase("db1", "db1", 5432, "", "TablePlus", "postgres");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().Message(), "exit status 3");

  // Neither sqlcmd nor ssms is installed, and no terminal either, so this launch and the next two
  // fail on the missing program.
  auto noSqlcmd = launcher.ConnectToDatabase("db1", "db1", 1433, "", "sqlcmd", "mssql");
  ASSERT_FALSE(noSqlcmd);
  EXPECT_EQ(noSqlcmd.error().Message(), "sqlcmd not found");

  auto noSsms = launcher.ConnectToDatabase("db1", "db1", 1433, "", "ssms", "mssql");
  ASSERT_FALSE(noSsms);
  EXPECT_EQ(noSsms.error().Message(), "SSMS not found");

  auto noTerminal = launcher.ConnectToDatabase("db1", "db1", 3306, "", "mysql", "mysql");
  ASSERT_FALSE(noTerminal);
  EXPECT_EQ(noTerminal.error().Message(), "no suitable terminal found");

  // None of the five failures stored a socket: the unknown client, the failing exit, and the three
  // missing programs.
  EXPECT_FALSE(storedSocket("db1"));
}

TEST(ConnectToDatabase, StartsDataGripWithAnEmptyFolderWhenTheProjectCannotBeWritten) {
  TestPrograms programs;
  PlainLogCapture log;
  programs.AddRecorder("datagrip");
  // With ~/.quorvel removed, creating the DataGrip project folder under it fails. The launch still
  // succeeds, DataGrip receives an empty argument, and the cause appears only in the log.
  std::filesystem::remove_all(programs.Home() + "/.quorvel");

  // The preferences then live in the configuration folder.
  std::filesystem::create_directories(programs.Root() + "/config/quorvel");
  ASSERT_TRUE(Launcher{}.ConnectToDatabase("db1", "db1", 5432, "", "DataGrip", "postgres"));

  // Calls rather than WaitForCalls: DataGrip is waited for, so its call is already recorded when
  // the launch returns.
  EXPECT_THAT(programs.Calls("datagrip"), ElementsAre(Call{""}));
  EXPECT_THAT(log.Text(), HasSubstr("Error configuring DataGrip: failed to create directory"));
}

// --- VNC viewers ----------------------------------------------------------------------------

struct VNCCase {
  std::string client;
  std::string program;
};

void PrintTo(const VNCCase& c, std::ostream* os) { *os << c.client; }

class ConnectToVNCTest : public ::testing::TestWithParam<VNCCase> {};

TEST_P(ConnectToVNCTest, RunsTheViewerAndWritesTheClientAsPassed) {
  TestPrograms programs;
  programs.AddRecorder(GetParam().program);

  // The name with a space must reach the viewer as one argument, and the client is saved in the
  // spelling passed, whichever case that is.
  ASSERT_TRUE(Launcher{}.ConnectToVNC("desk 1", GetParam().client));

  EXPECT_THAT(programs.Calls(GetParam().program), ElementsAre(Call{"desk 1"}));
  auto socket = storedSocket("desk 1");
  ASSERT_TRUE(socket);
  EXPECT_EQ(socket->SocketType, "vnc");
  EXPECT_EQ(socket->VncClient, GetParam().client);
}

INSTANTIATE_TEST_SUITE_P(Viewers, ConnectToVNCTest,
                         ::testing::Values(VNCCase{"TightVNC", "tightvnc"}, VNCCase{"tightvnc", "tightvnc"},
                                           VNCCase{"RealVNC", "realvnc"}, VNCCase{"realvnc", "realvnc"},
                                           VNCCase{"UltraVNC", "ultravnc"}, VNCCase{"ultravnc", "ultravnc"}),
                         [](const auto& p) { return p.param.client; });

TEST(ConnectToVNC, FailuresLeaveThePreferencesUnchanged) {
  TestPrograms programs;
  programs.AddRecorder("realvnc", 1);
  Launcher launcher;

  auto failed = launcher.ConnectToVNC("desk", "RealVNC");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().Message(), "exit status 1");

  auto missing = launcher.ConnectToVNC("desk", "UltraVNC");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Message(), "UltraVNC not found");

  auto unknown = launcher.ConnectToVNC("desk", "Tight VNC");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().Message(), "VNC client not supported");

  programs.AddRecorder("tightvnc");
  // tightvnc is installed from here on, so these two refusals come from the host check alone: a
  // leading "-" and a control character are refused before any viewer runs.
  auto option = launcher.ConnectToVNC("-via attacker", "TightVNC");
  ASSERT_FALSE(option);
  EXPECT_EQ(option.error().Message(), "invalid VNC host \"-via attacker\": starts with \"-\"");
  auto control = launcher.ConnectToVNC("desk\n-via attacker", "TightVNC");
  ASSERT_FALSE(control);
  EXPECT_THAT(control.error().Message(), HasSubstr("contains a control character"));
  EXPECT_TRUE(programs.Calls("tightvnc").empty());

  EXPECT_FALSE(storedSocket("desk"));
}

TEST(ConnectToVNC, ReturnsTheErrorWhenThePreferencesCannotBeWritten) {
  TestPrograms programs;
  programs.AddRecorder("tightvnc");
  std::filesystem::create_directories(programs.Home() + "/.quorvel");
  // The preference file holds text that is not JSON, so saving fails after the viewer has already
  // run once, and that error is still returned.
  std::ofstream(programs.Home() + "/.quorvel/preference.json") << "{not json";

  auto connected = Launcher{}.ConnectToVNC("desk", "tightvnc");
  ASSERT_FALSE(connected);
  EXPECT_THAT(connected.error().Message(), HasSubstr("failed to decode"));
  EXPECT_EQ(programs.Calls("tightvnc").size(), 1u);
}

// --- hostile names --------------------------------------------------------------------------

TEST(HostileNames, ReachTheProgramAsOneArgumentAndRunNothing) {
  TestPrograms programs;
  // Each shell trick in the list creates this file if the name is run as shell code instead of
  // being passed as a word.
  const std::string marker = programs.Root() + "/ran";
  const std::vector<std::string> names = {
      "two words",
      "semi;colon; touch " + marker,
      "quote'; touch " + marker + "; '",
      "$(touch " + marker + ")",
      "`touch " + marker + "`",
      "-leading-dash",
  };
  // The two terminals cover both ways of handing over the command: as separate bash words, and as
  // one word the emulator splits itself.
  for (std::string terminal : {"gnome-terminal", "xfce4-terminal"}) {
    TestPrograms inner;
    inner.AddTerminal(terminal);
    inner.AddRecorder("psql");
    for (const std::string& name : names) {
      ASSERT_TRUE(Launcher{}.OpenPsql(name, name));
    }
    // Waits for all six psql calls, since each terminal is left running and may record its call
    // late.
    auto calls = inner.WaitForCalls("psql", names.size());
    ASSERT_EQ(calls.size(), names.size()) << terminal;
    for (const std::string& name : names) {
      // A database name that looks like an option comes after "--".
      Call expected = name.starts_with('-') ? Call{"-h", name, "--", name} : Call{"-h", name, name};
      EXPECT_THAT(calls, ::testing::Contains(expected)) << terminal;
    }
    // call[1] is the title, right after the title option, so a title split into several words
    // would match none of the names.
    for (const Call& call : inner.Calls(terminal)) {
      ASSERT_GE(call.size(), 2u);
      EXPECT_THAT(names, ::testing::Contains(call[1])) << "the title is one argument";
    }
  }
  EXPECT_FALSE(std::filesystem::exists(marker));
}

// Names that cannot reach a client safely are refused before any file is written or program
// started, and the choice is not saved.
TEST(HostileNames, RefusedLaunchesStartNothingAndSaveNothing) {
  const struct {
    const char* label;
    std::string name, dbName, client, upstream;
    int port;
  } cases[] = {
      {"workbench option", "--run-python=x", "", "MySQL Workbench", "mysql", 3306},
      {"workbench host", "evil.example:3306/x", "", "mysqlworkbench", "mysql", 3306},
      {"tableplus scheme", "db1", "", "TablePlus", "-x", 3306},
      {"tableplus host", "db1 --x", "", "TablePlus", "postgres", 5432},
      {"dbeaver field", "db1", "x|prop.socketFactory=org.example.F", "DBeaver", "postgres", 5432},
      {"datagrip host", "a?socketFactory=x", "", "DataGrip", "postgres", 5432},
      {"datagrip mssql property", "db1", "crm;integratedSecurity=true", "DataGrip", "mssql", 1433},
      {"terminal NUL", std::string("db1\0; touch pwned", 18), "", "psql", "postgres", 5432},
      {"terminal control", "db1", "shop\n", "mysql", "mysql", 3306},
      {"ssms control", "db1\x1b]0;x\x07", "", "ssms", "mssql", 1433},
  };
  // Every client program and the xterm terminal are installed in each case, so a refusal can only
  // come from the value checks, never from a missing program.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    TestPrograms programs;
    const std::vector<std::string> started = {"mysql-workbench", "tableplus", "datagrip", "dbeaver", "psql",
                                              "mysql",           "ssms",      "xterm"};
    for (const std::string& program : started) {
      if (program == "xterm") {
        programs.AddTerminal(program);
      } else {
        programs.AddRecorder(program);
      }
    }
    // The same string serves as both the resource name and the host, so each case's value reaches
    // every check that uses either.
    auto connected = Launcher{}.ConnectToDatabase(c.name, c.name, c.port, c.dbName, c.client, c.upstream);
    ASSERT_FALSE(connected);
    EXPECT_TRUE(connected.error().Message().starts_with("invalid ")) << connected.error().Message();
    for (const std::string& program : started) EXPECT_TRUE(programs.Calls(program).empty()) << program;
    EXPECT_FALSE(storedSocket(c.name));
    // ~/.quorvel must exist and stay empty: no connection file was written before the refusal.
    EXPECT_TRUE(std::filesystem::is_empty(programs.Home() + "/.quorvel")) << "a connection file was written";
  }
}

}  // namespace
}  // namespace quorvel::launch::clients
