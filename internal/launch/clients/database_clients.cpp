// Database clients: shells in a terminal, graphical tools run until the user closes them.

#include <algorithm>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "internal/launch/clients/command.h"
#include "internal/launch/clients/datagrip/datagrip.h"
#include "internal/launch/clients/dbeaver/dbeaver.h"
#include "internal/launch/clients/launch_error.h"
#include "internal/launch/clients/launcher.h"
#include "internal/launch/clients/mysqlworkbench/mysqlworkbench.h"
#include "internal/launch/clients/safetext/safetext.h"
#include "internal/settings/socket_preference.h"
#include "internal/launch/clients/tableplus/tableplus.h"
#include "lib/exec/shell_quote.h"
#include "lib/plainlog/plainlog.h"

namespace quorvel::launch::clients {
namespace {

// "program -h 'host'", then the database as the last word when there is one. A database name
// that starts with "-" would be read as an option (mysql's -e runs statements, "system" among
// them), so "--" ends the options before it.
std::string shellCommand(std::string_view program, const std::string& name, const std::string& dbName) {
  // The resource name, not the host, follows -h. For psql with database "-x", this gives psql -h
  // <quoted name> -- <quoted -x>.
  std::string command = std::string(program) + " -h " + exec::ShellQuote(name);
  // "--" is added only for a leading "-". An empty database name adds nothing after the host.
  if (dbName.starts_with('-')) command += " --";
  if (!dbName.empty()) command += " " + exec::ShellQuote(dbName);
  return command;
}

// A start that failed because the program is not on the search path says so in its code.
Status runAndWait(std::vector<std::string> argv) {
  // argv must not be empty. The program name is copied before argv is moved into the command.
  const std::string program = argv.front();
  auto ran = exec::Run(programCommand(std::move(argv)));
  // A failed run is tagged kProgramNotInstalled only when AppExists finds no path. A success, or a
  // failure of an installed program, is returned unchanged.
  if (!ran && exec::AppExists(program).Path.empty()) return Fail(ran.error().Message(), kProgramNotInstalled);
  return ran;
}

using Opener = std::function<Status(const Launcher&, const std::string& name, const std::string& host, int port,
                                    const std::string& dbName, const std::string& upstreamDBType)>;

// One row per spelling the user can choose, linking it to the Launcher call it makes and to the
// name that is saved.
struct DatabaseClient {
  std::string_view name;   // as the preferences and the GUI spell it
  // For example, "MySQL Workbench" is saved as "mysqlworkbench", while "MySQL" is saved as
  // "MySQL".
  std::string_view saved;  // what is remembered as the resource's client; empty: the name itself
  Opener open;
};

// Built once on first use, which C++ makes thread-safe for a function-local static. Lookups scan
// it in order.
const std::vector<DatabaseClient>& databaseClients() {
  static const std::vector<DatabaseClient> clients = [] {
    // Shared by both Workbench spellings. Workbench gets host and port, while the shell clients
    // below get only the name and database.
    Opener workbench = [](const Launcher& l, const std::string& name, const std::string& host, int port,
                          const std::string& db,
                          const std::string&) { return l.OpenMySQLWorkbench(name, host, port, db); };
    Opener mysql = [](const Launcher& l, const std::string& name, const std::string&, int, const std::string& db,
                      const std::string&) { return l.OpenMySQLCLI(name, db); };
    return std::vector<DatabaseClient>{
        {"mysqlworkbench", "mysqlworkbench", workbench},
        {"MySQL Workbench", "mysqlworkbench", workbench},
        {"mysql", "", mysql},
        {"MySQL", "", mysql},
        {"mycli", "",
         [](const Launcher& l, const std::string& name, const std::string&, int, const std::string& db,
            const std::string&) { return l.OpenMyCLI(name, db); }},
        {"psql", "",
         [](const Launcher& l, const std::string& name, const std::string&, int, const std::string& db,
            const std::string&) { return l.OpenPsql(name, db); }},
        {"pgcli", "",
         [](const Launcher& l, const std::string& name, const std::string&, int, const std::string& db,
            const std::string&) { return l.OpenPgcli(name, db); }},
        {"TablePlus", "",
         [](const Launcher& l, const std::string& name, const std::string& host, int port, const std::string& db,
            const std::string& upstream) { return l.OpenTablePlus(upstream, name, host, port, db); }},
        {"DataGrip", "",
         [](const Launcher& l, const std::string& name, const std::string& host, int port, const std::string& db,
            const std::string& upstream) { return l.OpenDataGrip(upstream, name, host, port, db); }},
        // DBeaver is told the engine by the port alone.
        {"DBeaver", "",
         [](const Launcher& l, const std::string& name, const std::string&, int port, const std::string& db,
            const std::string&) { return l.OpenDBeaver(port == 5432 ? "postgres" : "mysql", name, port, db); }},
        {"ssms", "",
         [](const Launcher& l, const std::string& name, const std::string& host, int port, const std::string& db,
            const std::string&) { return l.OpenMicrosoftSSMS(name, host, port, db); }},
        {"sqlcmd", "",
         [](const Launcher& l, const std::string& name, const std::string& host, int port, const std::string& db,
            const std::string&) { return l.OpenSqlcmd(name, host, port, db); }},
    };
  }();
  return clients;
}

}  // namespace

Status Launcher::OpenMySQLCLI(const std::string& name, const std::string& dbName) const {
  // Each shell client is a command line run in a terminal under the resource's name.
  return OpenInTerminal(shellCommand("mysql", name, dbName), name);
}

Status Launcher::OpenMyCLI(const std::string& name, const std::string& dbName) const {
  return OpenInTerminal(shellCommand("mycli", name, dbName), name);
}

Status Launcher::OpenPsql(const std::string& name, const std::string& dbName) const {
  return OpenInTerminal(shellCommand("psql", name, dbName), name);
}

Status Launcher::OpenPgcli(const std::string& name, const std::string& dbName) const {
  return OpenInTerminal(shellCommand("pgcli", name, dbName), name);
}

Status Launcher::OpenSqlcmd(const std::string& name, const std::string& host, int port,
                            const std::string& dbName) const {
  // sqlcmd's full path is quoted into the command, and a missing program fails before a terminal
  // opens.
  AppInfo sqlcmd = AppExists("sqlcmd");
  if (sqlcmd.Path.empty()) return Fail("sqlcmd not found", kProgramNotInstalled);
  // Server and port form one argument. Host "db" and port 1433 give "db,1433".
  std::string command = exec::ShellQuote(sqlcmd.Path) + " -S " + exec::ShellQuote(fmt::format("{},{}", host, port));
  if (!dbName.empty()) command += " -d " + exec::ShellQuote(dbName);
  return OpenInTerminal(command, name);
}

Status Launcher::OpenMicrosoftSSMS(const std::string& name, const std::string&, int port,
                                   const std::string& dbName) const {
  AppInfo ssms = AppExists("ssms");
  if (ssms.Path.empty()) return Fail("SSMS not found", kProgramNotInstalled);
  // The server comes from the resource name, and the host parameter is not used. Name "sql" and
  // port 1433 give "tcp:sql,1433", with the user fixed as "quorvel".
  std::vector<std::string> argv{ssms.Path, "-S", fmt::format("tcp:{},{}", name, port), "-U", "quorvel"};
  if (!dbName.empty()) {
    argv.push_back("-d");
    argv.push_back(dbName);
  }
  return runAndWait(std::move(argv));
}

// Values that cannot be written safely are refused before anything is written or started; a
// connection file that cannot be written for other reasons still starts the tool, which then
// asks the user.
Status Launcher::OpenMySQLWorkbench(const std::string& name, const std::string& host, int port,
                                    const std::string& dbName) const {
  // The name is an argument of its own after "--query": one that starts with "-" would be an option.
  if (auto checked = clients::safetext::CheckArgument("resource name", name); !checked) return checked;
  // Both checks run before ConfigureMySQLWorkbench, so a refused value writes no configuration
  // folder.
  if (auto checked = mysqlworkbench::CheckValues(name, host, port, dbName); !checked) return checked;
  // An empty string here means configuration failed. Workbench still starts, with an empty
  // --configdir value.
  std::string folder = ConfigureMySQLWorkbench(name, host, port, dbName);
  return runAndWait({"mysql-workbench", "--configdir", folder, "--query", name});
}

Status Launcher::OpenTablePlus(const std::string& dbType, const std::string& name, const std::string& host, int port,
                               const std::string& dbName) const {
  // tableplus::Configure returns either the URL to open or the error, which is passed on
  // unchanged.
  auto url = tableplus::Configure(dbType, name, host, port, dbName);
  if (!url) return std::unexpected(url.error());
  return runAndWait({"tableplus", *url});
}

Status Launcher::OpenDataGrip(const std::string& dbType, const std::string& name, const std::string& host, int port,
                              const std::string& dbName) const {
  const datagrip::Config config{.Type = dbType, .Name = name, .Host = host, .Port = port, .Database = dbName};
  // Checked here, because ConfigureDataGrip only logs its failures and would otherwise still start
  // DataGrip.
  if (auto checked = datagrip::CheckValues(config); !checked) return checked;
  // When writing fails, DataGrip gets an empty string instead of a project folder.
  return runAndWait({"datagrip", ConfigureDataGrip(dbType, name, host, port, dbName)});
}

Status Launcher::OpenDBeaver(const std::string& dbType, const std::string& host, int port,
                             const std::string& dbName) const {
  auto connection = dbeaver::Configure(dbType, host, port, dbName);
  if (!connection) return std::unexpected(connection.error());
  // The checked string goes after "-con" as one argument, so no shell ever parses it.
  return runAndWait({"dbeaver", "--args", "-con", *connection});
}

std::string Launcher::ConfigureMySQLWorkbench(const std::string& name, const std::string& host, int port,
                                              const std::string& dbName) const {
  // Failures are logged and turned into "", so the callers can still start the tool without a
  // connection file.
  auto folder = mysqlworkbench::Configure(name, host, port, dbName);
  if (!folder) {
    plainlog::Print("Error configuring MySQL Workbench: " + folder.error().Message());
    return "";
  }
  return *folder;
}

std::string Launcher::ConfigureDataGrip(const std::string& db, const std::string& name, const std::string& host,
                                        int port, const std::string& dbName) const {
  auto folder = datagrip::Configure(db, name, host, port, dbName);
  if (!folder) {
    plainlog::Print("Error configuring DataGrip: " + folder.error().Message());
    return "";
  }
  return *folder;
}

Status Launcher::ConnectToDatabase(const std::string& name, const std::string& host, int port,
                                   const std::string& dbName, const std::string& clientName,
                                   const std::string& upstreamDBType) const {
  const auto& clients = databaseClients();
  // The client name must match a table spelling exactly, including case.
  auto client = std::find_if(clients.begin(), clients.end(), [&](const auto& c) { return c.name == clientName; });
  // An unknown client fails before any check, start or save.
  if (client == clients.end()) return Fail("client not supported");
  // A NUL would cut a command line short and control characters have no place in one; refused
  // here, nothing is started and nothing saved.
  for (const auto& [what, value] :
       {std::pair<const char*, const std::string&>{"resource name", name}, {"host", host}, {"database name", dbName}}) {
    // The port is not checked here. Each opener or its writer validates it where it is used.
    if (auto checked = clients::safetext::CheckText(what, value); !checked) return checked;
  }

  // When opening fails, its error is returned and the choice is not saved.
  if (auto opened = client->open(*this, name, host, port, dbName, upstreamDBType); !opened) return opened;

  settings::Preference choice;
  choice.Name = name;
  choice.SocketType = "database";
  choice.DatabaseName = dbName;
  // An empty saved name falls back to the chosen spelling, so "psql" is saved as "psql".
  choice.DatabaseClient = std::string(client->saved.empty() ? client->name : client->saved);
  settings::SavePreference(choice);
  return {};
}

}  // namespace quorvel::launch::clients
