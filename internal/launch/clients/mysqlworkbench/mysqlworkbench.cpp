/*
 * Builds a MySQL Workbench connections.xml describing one connection and writes it into
 * ~/.quorvel/mysqlworkbench. Configure calls ConnectionsXML, which checks the values first, then
 * builds the document with pugixml through Element and Value and serializes it. Configure then
 * creates the folder when it is missing, replaces the file whole, and returns the folder. Element
 * writes attributes in the fixed Attrs order and skips empty ones, so unset fields never appear.
 * Each call identifies the connection with a new random UUID.
 */
#include "internal/launch/clients/mysqlworkbench/mysqlworkbench.h"

#include <sys/stat.h>
#include <uuid/uuid.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include <fmt/format.h>
#include <pugixml.hpp>

#include "internal/launch/clients/safetext/safetext.h"
#include "lib/fsutil/replace_file.h"

namespace quorvel::launch::clients::mysqlworkbench {
namespace {

// The attribute set every element of this format carries, written in this order, each left out
// when empty.
struct Attrs {
  std::string_view ptr{};
  std::string_view type{};
  std::string_view content_type{};
  std::string_view content_struct_name{};
  std::string_view struct_name{};
  std::string_view id{};
  std::string_view struct_checksum{};
  std::string_view key{};
};

pugi::xml_node Element(pugi::xml_node parent, const char* name, const Attrs& attrs, std::string_view text = {}) {
  pugi::xml_node element = parent.append_child(name);
  auto put = [&](const char* attribute, std::string_view value) {
    // An empty value is how a field stays unset, so no attribute is ever written with empty text.
    if (!value.empty()) element.append_attribute(attribute) = std::string(value).c_str();
  };
  put("_ptr_", attrs.ptr);
  put("type", attrs.type);
  put("content-type", attrs.content_type);
  put("content-struct-name", attrs.content_struct_name);
  put("struct-name", attrs.struct_name);
  put("id", attrs.id);
  put("struct-checksum", attrs.struct_checksum);
  put("key", attrs.key);
  // Empty text adds no text node; with format_no_empty_element_tags the element is still written
  // as an open and close tag pair.
  if (!text.empty()) element.text().set(std::string(text).c_str());
  return element;
}

pugi::xml_node Value(pugi::xml_node parent, const Attrs& attrs, std::string_view text = {}) {
  return Element(parent, "value", attrs, text);
}

Result<std::string> RandomUUID() {
  uuid_t uuid;
  uuid_generate_random(uuid);
  // uuid_unparse_lower writes 36 characters (lowercase hex with hyphens) plus the terminating NUL.
  char text[37];
  uuid_unparse_lower(uuid, text);
  return std::string(text);
}

// Four blanks per level, no self-closing tags, the declaration line, no line feed at the end.
std::string Serialize(const pugi::xml_document& document) {
  std::ostringstream out;
  document.save(out, "    ", pugi::format_indent | pugi::format_no_empty_element_tags, pugi::encoding_utf8);
  std::string text = out.str();
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

}  // namespace

// Text goes into the file escaped as XML requires, but XML 1.0 cannot hold control characters at
// all, and the host is also written into "hostIdentifier" as it is.
Status CheckValues(std::string_view name, std::string_view host, int port, std::string_view dbName) {
  // The checks run in this order and stop at the first refusal, so the error names that value; the
  // database name is checked last.
  if (auto checked = clients::safetext::CheckText("resource name", name); !checked) return checked;
  if (auto checked = clients::safetext::CheckHost(host); !checked) return checked;
  if (auto checked = clients::safetext::CheckPort(port); !checked) return checked;
  return clients::safetext::CheckText("database name", dbName);
}

Result<std::string> ConnectionsXML(std::string_view name, std::string_view host, int port, std::string_view dbName) {
  // Values are checked before the UUID or the document is made, so a refused value never reaches
  // Configure's file write.
  if (auto checked = CheckValues(name, host, port, dbName); !checked) return std::unexpected(checked.error());
  auto uuid = RandomUUID();
  if (!uuid) return Fail("error generating UUID", uuid.error());

  // Any std::exception thrown while building or serializing is turned into an error result instead
  // of leaving the function.
  try {
    pugi::xml_document document;
    pugi::xml_node declaration = document.append_child(pugi::node_declaration);
    declaration.append_attribute("version") = "1.0";
    declaration.append_attribute("encoding") = "UTF-8";

    pugi::xml_node data = document.append_child("data");
    data.append_attribute("grt_format") = "2.0";
    pugi::xml_node list = Value(
        data, {.ptr = "abc123", .type = "list", .content_type = "object", .content_struct_name = "db.mgmt.Connection"});
    pugi::xml_node connection =
        Value(list, {.type = "object", .struct_name = "db.mgmt.Connection", .id = *uuid, .struct_checksum = "def456"});
    Element(connection, "link", {.type = "object", .struct_name = "db.mgmt.Driver", .key = "driver"},
            "com.mysql.rdbms.mysql.driver.native");
    Value(connection, {.type = "string", .key = "name"}, name);
    // For example, host "db1" and port 3306 give "Mysql@db1:3306".
    Value(connection, {.type = "string", .key = "hostIdentifier"}, fmt::format("Mysql@{}:{}", host, port));
    Value(connection, {.ptr = "abc123", .type = "dict", .key = "modules"});

    pugi::xml_node parameters = Value(connection, {.ptr = "abc123", .type = "dict", .key = "parameterValues"});
    const std::string port_text = std::to_string(port);
    // Written in this order. Empty texts, such as the password, leave their value elements without
    // text. The port goes in as its decimal text, typed "int".
    const struct {
      std::string_view key, type, text;
    } kParameters[] = {
        {"SQL_MODE", "string", ""}, {"hostName", "string", host},          {"password", "string", ""},
        {"port", "int", port_text}, {"schema", "string", dbName},          {"sslCA", "string", ""},
        {"sslCert", "string", ""},  {"sslCipher", "string", ""},           {"sslKey", "string", ""},
        {"useSSL", "int", "0"},     {"userName", "string", "placeholder"},
    };
    for (const auto& parameter : kParameters) {
      Value(parameters, {.type = parameter.type, .key = parameter.key}, parameter.text);
    }
    return Serialize(document);
  } catch (const std::exception& e) {
    return Fail("error generating MySQL Workbench connections.xml", Error(e.what()));
  }
}

Result<std::string> Configure(std::string_view name, std::string_view host, int port, std::string_view dbName) {
  auto document = ConnectionsXML(name, host, port, dbName);
  if (!document) return Fail("error generating MySQL connection XML", document.error());

  // An unset or empty HOME fails here rather than producing a path under the filesystem root.
  const char* home = std::getenv("HOME");
  if (home == nullptr || *home == '\0') return Fail("error getting user home dir", Error("$HOME is not defined"));

  std::string folder = std::string(home) + "/.quorvel/mysqlworkbench";
  struct stat status {};
  // The folder is created only when stat reports it missing; any other stat failure falls through
  // to the write. mkdir makes one level with owner-only mode 0700, so a missing ~/.quorvel makes
  // it fail, and errno then names the mkdir error.
  if (::stat(folder.c_str(), &status) != 0 && errno == ENOENT && ::mkdir(folder.c_str(), 0700) != 0) {
    return Fail("failed to create directory " + folder,
                Error(fmt::format("mkdir {}: {}", folder, std::strerror(errno))));
  }
  // Launches at the same moment each replace the whole file; the later one wins, never a mix.
  if (auto written = fsutil::ReplaceFile(folder + "/connections.xml", *document, 0600); !written) {
    return Fail("failed writing MySQL Workbench connections.xml file", written.error());
  }
  // The folder is returned rather than the file; Workbench receives it after --configdir.
  return folder;
}

}  // namespace quorvel::launch::clients::mysqlworkbench
