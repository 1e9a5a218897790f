/*
 * Writes a DataGrip project for one database resource and returns its folder. Configure calls
 * DataSourcesXML, which checks the values with CheckValues, picks the driver and URL pattern for
 * the engine, and builds the document with pugixml. It then creates ~/.quorvel/datagrip_<name> and
 * its .idea folder one level at a time and replaces dataSources.xml with mode 0600. CheckValues is
 * public as well, so the launcher can refuse values before anything is written or started.
 */
#include "internal/launch/clients/datagrip/datagrip.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <vector>

#include <fmt/format.h>
#include <pugixml.hpp>

#include "internal/launch/clients/safetext/safetext.h"
#include "lib/fsutil/replace_file.h"

namespace quorvel::launch::clients::datagrip {
namespace {

// URL patterns are fmt strings with positional "{}" slots, filled through fmt::runtime because
// they are not compile-time literals.
struct Kind {
  std::string_view driver;
  std::string_view url;          // host, port
  std::string_view url_with_db;  // host, port, database
};

// Only the exact spellings "mssql", "mysql" and "postgres" match. Anything else, such as
// "sqlserver" or "", gives null, which DataSourcesXML reports as an unsupported type.
const Kind* FindKind(std::string_view type) {
  static const Kind kMssql{"com.microsoft.sqlserver.jdbc.SQLServerDriver", "jdbc:sqlserver://{}:{}",
                           "jdbc:sqlserver://{}:{};databaseName={}"};
  static const Kind kMysql{"com.mysql.cj.jdbc.Driver", "jdbc:mysql://{}:{}", "jdbc:mysql://{}:{}/{}"};
  static const Kind kPostgres{"org.postgresql.Driver", "jdbc:postgresql://{}:{}", "jdbc:postgresql://{}:{}/{}"};
  if (type == "mssql") return &kMssql;
  if (type == "mysql") return &kMysql;
  if (type == "postgres") return &kPostgres;
  return nullptr;
}

void TextElement(pugi::xml_node parent, const char* name, std::string_view text) {
  pugi::xml_node element = parent.append_child(name);
  // Empty text leaves an empty element, which Serialize writes as an open and close pair rather
  // than a self-closing tag.
  if (!text.empty()) element.text().set(std::string(text).c_str());
}

// Four blanks per level, no self-closing tags, the declaration line, no line feed at the end.
std::string Serialize(const pugi::xml_document& document) {
  std::ostringstream out;
  document.save(out, "    ", pugi::format_indent | pugi::format_no_empty_element_tags, pugi::encoding_utf8);
  std::string text = out.str();
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

Status EnsureFolder(const std::string& path) {
  struct stat status {};
  // Any existing entry, or a stat error other than ENOENT, returns success. Only a path that does
  // not exist is created.
  if (::stat(path.c_str(), &status) == 0 || errno != ENOENT) return {};
  // Only one level is made. If the parent is missing, mkdir fails with ENOENT; the test removes
  // ~/.quorvel to get this error.
  if (::mkdir(path.c_str(), 0700) != 0) {
    return Fail("failed to create directory " + path, Error(fmt::format("mkdir {}: {}", path, std::strerror(errno))));
  }
  return {};
}

}  // namespace

// The name becomes a folder name and the host goes into the URL as it is; the database name is
// percent-encoded in a URL path, but SQL Server's "name=value;" properties have no escape that
// every driver version reads, so there a name that could end the property is refused.
Status CheckValues(const Config& config) {
  if (auto checked = clients::safetext::CheckText("resource name", config.Name); !checked) return checked;
  if (auto checked = clients::safetext::CheckHost(config.Host); !checked) return checked;
  if (auto checked = clients::safetext::CheckPort(config.Port); !checked) return checked;
  if (auto checked = clients::safetext::CheckText("database name", config.Database); !checked) return checked;
  // Other engines put the database name in the URL path, where it is percent-encoded. Only SQL
  // Server's "name=value;" form needs this extra refusal.
  if (config.Type == "mssql" && config.Database.find_first_of(";={}") != std::string::npos) {
    return Fail(fmt::format("invalid database name {:?}: a SQL Server URL cannot take \";\", \"=\" or braces",
                            config.Database));
  }
  return {};
}

Result<std::string> DataSourcesXML(const Config& config) {
  const Kind* kind = FindKind(config.Type);
  if (kind == nullptr) return Fail(fmt::format("unsupported database type: {}", config.Type));
  if (auto checked = CheckValues(config); !checked) return std::unexpected(checked.error());
  // URLHost shapes the host for a URL. The test expects "2001:db8::1" to read back as
  // "[2001:db8::1]".
  const std::string host = clients::safetext::URLHost(config.Host);
  const std::string database = config.Type == "mssql" ? config.Database : clients::safetext::PercentEncode(config.Database);
  std::string url = config.Database.empty() ? fmt::format(fmt::runtime(kind->url), host, config.Port)
                                            : fmt::format(fmt::runtime(kind->url_with_db), host, config.Port, database);

  try {
    pugi::xml_document document;
    pugi::xml_node declaration = document.append_child(pugi::node_declaration);
    declaration.append_attribute("version") = "1.0";
    declaration.append_attribute("encoding") = "UTF-8";

    pugi::xml_node project = document.append_child("project");
    project.append_attribute("version") = "4";
    pugi::xml_node component = project.append_child("component");
    component.append_attribute("name") = "DataSourceManagerImpl";
    component.append_attribute("format") = "xml";
    component.append_attribute("multifile-model") = "true";

    pugi::xml_node source = component.append_child("data-source");
    // Uses the raw, unencoded database and host, for example "shop@h", or "@h" when there is no
    // database. pugixml escapes it as an attribute.
    source.append_attribute("name") = (config.Database + "@" + config.Host).c_str();
    TextElement(source, "synchronize", "true");
    TextElement(source, "jdbc-driver", kind->driver);
    TextElement(source, "jdbc-url", url);
    TextElement(source, "working-dir", "$ProjectFileDir$");
    TextElement(source, "auth-provider", "no-auth");
    // Only PostgreSQL gets a driver-properties block, which turns off sslmode.
    if (config.Type == "postgres") {
      pugi::xml_node property = source.append_child("driver-properties").append_child("property");
      property.append_attribute("name") = "sslmode";
      property.append_attribute("value") = "disable";
    }
    pugi::xml_node ssl = source.append_child("ssl-config");
    // ca-cert appears only when a CA path is set. client-cert and client-key are always present,
    // and empty when unset. Configure never sets any of the three.
    if (!config.CAPath.empty()) TextElement(ssl, "ca-cert", config.CAPath);
    TextElement(ssl, "client-cert", config.SSLCertPath);
    TextElement(ssl, "client-key", config.SSLKeyPath);
    TextElement(ssl, "enabled", "false");
    return Serialize(document);
  } catch (const std::exception& e) {
    return Fail(e.what());
  }
}

Result<std::string> Configure(std::string_view db, std::string_view name, std::string_view host, int port,
                              std::string_view dbName) {
  Config config{.Type = std::string(db),
                .Name = std::string(name),
                .Host = std::string(host),
                .Port = port,
                .Database = std::string(dbName)};
  auto document = DataSourcesXML(config);
  // The cause is kept after the prefix, as in "failed to generate DataGrip dataSources.xml:
  // unsupported database type: sqlserver". The document is built before any folder is touched, so
  // refused values write nothing.
  if (!document) return Fail("failed to generate DataGrip dataSources.xml", document.error());

  const char* home = std::getenv("HOME");
  // An empty $HOME is refused too. Otherwise the project path would start with "/.quorvel".
  if (home == nullptr || *home == '\0') return Fail("failed to get home dir", Error("$HOME is not defined"));

  // One folder name per resource, always directly inside .quorvel.
  std::string folder_name = "datagrip_" + config.Name;
  // Each "/" becomes "_", so the name stays a single path part. For example, "team/../db" becomes
  // "datagrip_team_.._db", directly inside .quorvel.
  std::replace(folder_name.begin(), folder_name.end(), '/', '_');
  std::string project = std::string(home) + "/.quorvel/" + folder_name;
  if (auto made = EnsureFolder(project); !made) return std::unexpected(made.error());
  std::string idea = project + "/.idea";
  if (auto made = EnsureFolder(idea); !made) return std::unexpected(made.error());

  // The file is replaced as a whole with mode 0600, so a later launch overwrites the previous
  // settings.
  if (auto written = fsutil::ReplaceFile(idea + "/dataSources.xml", *document, 0600); !written) {
    return Fail("failed writing DataGrip dataSources.xml file", written.error());
  }
  return project;
}

}  // namespace quorvel::launch::clients::datagrip
