// snowsql in a terminal window, trusting the organization's CA for the connection.

#include <string>
#include <utility>

#include "internal/launch/clients/ca_cert.h"
#include "internal/launch/clients/launcher.h"
#include "internal/launch/clients/safetext/safetext.h"
#include "lib/exec/shell_quote.h"

#ifndef QUORVEL_SNOWFLAKE_PLACEHOLDER_PASSWORD
#error "QUORVEL_SNOWFLAKE_PLACEHOLDER_PASSWORD must be set by the build"
#endif

namespace quorvel::launch::clients {
namespace {

// snowsql insists on a password; the connection itself is authenticated by the tunnel.
constexpr const char* kPlaceholderPassword = QUORVEL_SNOWFLAKE_PLACEHOLDER_PASSWORD;

void addOption(std::string& command, const char* option, const std::string& value) {
  if (value.empty()) return;
  command.append(" ").append(option).append(" ").append(exec::ShellQuote(value));
}

}  // namespace

Status Launcher::OpenSnowflake(const std::string& name, const std::string& warehouse, const std::string& dbName,
                               const std::string& schema, const std::string& role,
                               const service::OrgDetails& orgDetails) const {
  // Refused before the certificate is written or a terminal started: a NUL would cut the line.
  for (const auto& [what, value] : {std::pair<const char*, const std::string&>{"resource name", name},
                                    {"warehouse", warehouse},
                                    {"database name", dbName},
                                    {"schema", schema},
                                    {"role", role}}) {
    if (auto checked = clients::safetext::CheckText(what, value); !checked) return checked;
  }
  auto certificate = ensureCert(orgDetails);
  if (!certificate) return Fail("failed to ensure CA certificate: " + certificate.error().Message());
  const std::string bundle = exec::ShellQuote(*certificate);

  std::string command = "SNOWSQL_PWD=" + exec::ShellQuote(kPlaceholderPassword) + " REQUESTS_CA_BUNDLE=" + bundle +
                        " CURL_CA_BUNDLE=" + bundle + " snowsql --noup --host " + exec::ShellQuote(name) +
                        " --accountname " + exec::ShellQuote(name + "-via-quorvel") + " --username quorvel-managed";
  addOption(command, "--warehouse", warehouse);
  addOption(command, "--dbname", dbName);
  addOption(command, "--schemaname", schema);
  addOption(command, "--rolename", role);
  return OpenInTerminal(command, name);
}

}  // namespace quorvel::launch::clients
