#pragma once

// Starts the installed client programs for database, VNC and Snowflake resources, writing the
// connection files some of them need and remembering the choice once a launch has succeeded.
//
// Programs that open a window of their own (graphical tools, VNC viewers) are waited for, so the
// caller stays blocked until the user closes them; shells run in a terminal window that is
// started and left running. Every value that reaches a shell line is quoted as one word.

#include <cstdint>
#include <string>

#include "internal/service/records.h"
#include "lib/errors/error.h"
#include "lib/exec/process.h"

namespace quorvel::launch::clients {

using AppInfo = exec::AppInfo;

// Stateless: any instance is as good as another.
class Launcher {
 public:
  AppInfo AppExists(const std::string& appName) const;

  // Runs the shell command `command` in a new terminal window titled `name`.
  Status OpenInTerminal(const std::string& command, const std::string& name) const;

  // Database shells in a terminal; `name` is both the host and the window title.
  Status OpenMySQLCLI(const std::string& name, const std::string& dbName) const;
  Status OpenMyCLI(const std::string& name, const std::string& dbName) const;
  Status OpenPsql(const std::string& name, const std::string& dbName) const;
  Status OpenPgcli(const std::string& name, const std::string& dbName) const;

  Status OpenSqlcmd(const std::string& name, const std::string& host, int port, const std::string& dbName) const;
  Status OpenMicrosoftSSMS(const std::string& name, const std::string& host, int port, const std::string& dbName) const;
  Status OpenMySQLWorkbench(const std::string& name, const std::string& host, int port,
                            const std::string& dbName) const;
  Status OpenTablePlus(const std::string& dbType, const std::string& name, const std::string& host, int port,
                       const std::string& dbName) const;
  Status OpenDataGrip(const std::string& dbType, const std::string& name, const std::string& host, int port,
                      const std::string& dbName) const;
  Status OpenDBeaver(const std::string& dbType, const std::string& host, int port, const std::string& dbName) const;

  // Starts `clientName` for the database and, once that succeeded, saves the choice.
  Status ConnectToDatabase(const std::string& name, const std::string& host, int port, const std::string& dbName,
                           const std::string& clientName, const std::string& upstreamDBType) const;

  Status OpenTightVNC(const std::string& name) const;
  Status OpenRealVNC(const std::string& name) const;
  Status OpenUltraVNC(const std::string& name) const;
  // Runs the viewer until it exits and then records the client for the resource.
  Status ConnectToVNC(const std::string& name, const std::string& clientName) const;

  // The first RDP client installed on `name` (a host name or address), started and left running;
  // returns the client's program. kProgramNotInstalled when none is, kUnsafeValue for a name that
  // is no host.
  Result<std::string> OpenRDP(const std::string& name) const;

  // snowsql in a terminal, trusting the organization's CA.
  Status OpenSnowflake(const std::string& name, const std::string& warehouse, const std::string& dbName,
                       const std::string& schema, const std::string& role, const service::OrgDetails& orgDetails) const;

  // The folder of the written connection file, or "" after logging why it could not be written.
  std::string ConfigureMySQLWorkbench(const std::string& name, const std::string& host, int port,
                                      const std::string& dbName) const;
  std::string ConfigureDataGrip(const std::string& db, const std::string& name, const std::string& host, int port,
                                const std::string& dbName) const;
};

}  // namespace quorvel::launch::clients
