/*
 * Tests ConnectionsXML, the refusals it shares with CheckValues, and Configure writing the file.
 * WithoutId masks the random connection id so that documents can be compared with a golden file
 * and with each other. Hostile values must either be refused with an "invalid ..." error or be
 * parsed back with pugixml into exactly their own field. The fixture points HOME at a temporary
 * folder so that Configure writes there, and a threaded test checks that concurrent launches leave
 * one whole document.
 */
#include "internal/launch/clients/mysqlworkbench/mysqlworkbench.h"

#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <regex>
#include <thread>

#include <gtest/gtest.h>
#include <pugixml.hpp>

#include "lib/exec/test_support.h"
#include "lib/testsupport/status_matchers.h"

namespace quorvel::launch::clients::mysqlworkbench {
namespace {

using ::quorvel::test::IsOk;

using exec::test::ReadFile;

// Captures the value of an id attribute shaped as a lower-case version 4 UUID: "4" starts the
// third group and 8, 9, a or b starts the fourth.
const std::regex kId(R"re( id="([0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12})")re");

// The document with its random connection id replaced by "UUID", and the id.
std::pair<std::string, std::string> WithoutId(const std::string& xml) {
  std::smatch match;
  // Without a match the document comes back unchanged with an empty id, so the golden comparison
  // and the 36-character check below then fail.
  if (!std::regex_search(xml, match, kId)) return {xml, ""};
  return {std::regex_replace(xml, kId, R"( id="UUID")"), match[1]};
}

TEST(MySQLWorkbenchTest, DocumentMatchesTheGoldenFileByteForByte) {
  // The name holds "&", "<" and ">", so the golden file also fixes how these are escaped.
  auto xml = ConnectionsXML("R&D <db>", "db.internal", 3306, "shop");
  ASSERT_TRUE(xml) << xml.error().Message();
  auto [document, id] = WithoutId(*xml);
  EXPECT_EQ(document, ReadFile(std::string(QUORVEL_MYSQLWORKBENCH_TESTDATA) + "/connections.golden.xml"));
  // 36 is 32 hex digits plus four hyphens.
  EXPECT_EQ(id.size(), 36u) << "a version 4 UUID in lower case";
}

TEST(MySQLWorkbenchTest, TwoDocumentsDifferOnlyInTheirId) {
  auto first = ConnectionsXML("db", "db", 3306, "");
  auto second = ConnectionsXML("db", "db", 3306, "");
  ASSERT_TRUE(first && second);
  // Each call draws a fresh id, so the raw documents differ while the masked ones are equal.
  EXPECT_NE(*first, *second);
  EXPECT_EQ(WithoutId(*first).first, WithoutId(*second).first);
  // An empty schema is still written, as an empty string value.
  EXPECT_NE(WithoutId(*first).first.find(R"(<value type="string" key="schema"></value>)"), std::string::npos);
}

// Each hostile name is refused, or the document reads back (as XML 1.0) with exactly the
// intended name, host, port and schema and nothing else.
TEST(MySQLWorkbenchTest, HostileNamesAreRefusedOrReadBackExactly) {
  const struct {
    std::string value;
    bool accepted;
  } cases[] = {
      {"a|b", true},
      {"x?socketFactory=y", true},
      {"a;b", true},
      {"a&b", true},
      {"a#b", true},
      {"u@evil.example", true},
      {"a/b", true},
      {"a b", true},
      {"'q'\"d\"<x>]]>", true},
      {"-x", true},
      {"caf\xc3\xa9", true},
      {"a\nb", false},
      {"a\tb", false},
      {"a\x01b", false},
      {std::string("a\0b", 3), false},
      {"caf\xe9", false},
      {"\xef\xbf\xbe", false},
  };
  for (const auto& c : cases) {
    // Each case is tried once as the connection name and once as the schema, with the other field
    // held fixed.
    for (const bool as_name : {true, false}) {
      SCOPED_TRACE((as_name ? "name: " : "schema: ") + c.value);
      const std::string name = as_name ? c.value : "res";
      const std::string schema = as_name ? "shop" : c.value;
      auto xml = ConnectionsXML(name, "db.internal", 3306, schema);
      ASSERT_EQ(xml.has_value(), c.accepted) << (xml ? *xml : xml.error().Message());
      if (!xml) {
        // Refusals come from the shared checks, whose messages all begin with "invalid ".
        EXPECT_TRUE(xml.error().Message().starts_with("invalid ")) << xml.error().Message();
        continue;
      }
      pugi::xml_document document;
      // Parsing must succeed, so quotes, "<" and "]]>" in a value cannot break the XML.
      ASSERT_TRUE(document.load_string(xml->c_str())) << *xml;
      pugi::xml_node connection = document.child("data").child("value").child("value");
      std::map<std::string, std::string> values;
      for (pugi::xml_node value : connection.children("value"))
        values[value.attribute("key").value()] = value.child_value();
      std::map<std::string, std::string> parameters;
      // Parameters are kept by key, so an injected extra parameter would change the count checked
      // below.
      for (pugi::xml_node value : connection.find_child_by_attribute("value", "key", "parameterValues").children()) {
        parameters[value.attribute("key").value()] = value.child_value();
      }
      EXPECT_EQ(values["name"], name);
      EXPECT_EQ(values["hostIdentifier"], "Mysql@db.internal:3306");
      EXPECT_EQ(parameters.size(), 11u);
      EXPECT_EQ(parameters["hostName"], "db.internal");
      EXPECT_EQ(parameters["port"], "3306");
      EXPECT_EQ(parameters["schema"], schema);
    }
  }
  // Hosts with a space, a leading "-", a port and path, "<" or "@" are refused before any document
  // is built.
  for (const std::string host : {"a b", "-h", "evil.example:1/x", "a<b", "a@b"}) {
    auto xml = ConnectionsXML("res", host, 3306, "");
    ASSERT_FALSE(xml.has_value()) << host;
    EXPECT_TRUE(xml.error().Message().starts_with("invalid host")) << xml.error().Message();
  }
}

class WorkbenchConfigureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Configure needs ~/.quorvel to exist already, and HOME points into the temporary folder so no
    // real home is touched.
    std::filesystem::create_directories(dir_ / "home/.quorvel");
    env_.Set("HOME", dir_ / "home");
  }
  std::string Folder() const { return dir_ / "home/.quorvel/mysqlworkbench"; }

  exec::test::TempDir dir_;
  exec::test::ScopedEnv env_;
};

TEST_F(WorkbenchConfigureTest, EveryLaunchReplacesTheSharedFileWithOneWholeDocument) {
  auto folder = Configure("first", "first", 3306, "a");
  ASSERT_TRUE(folder) << folder.error().Message();
  EXPECT_EQ(*folder, Folder());
  struct stat status {};
  ASSERT_EQ(::stat((Folder() + "/connections.xml").c_str(), &status), 0);
  // The connection file is readable and writable by its owner only, and its folder is open to its
  // owner only.
  EXPECT_EQ(status.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(Folder().c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0700u);

  // Four threads call Configure ten times each at once, and the final file must equal one thread's
  // whole document rather than a mix of several.
  std::vector<std::thread> launches;
  for (int i = 0; i < 4; ++i) {
    launches.emplace_back([i] {
      for (int round = 0; round < 10; ++round) ASSERT_THAT(Configure("db" + std::to_string(i), "h", 3306, ""), IsOk());
    });
  }
  for (auto& launch : launches) launch.join();
  std::string final_document = WithoutId(ReadFile(Folder() + "/connections.xml")).first;
  bool whole = false;
  for (int i = 0; i < 4; ++i) {
    whole = whole || final_document == WithoutId(ConnectionsXML("db" + std::to_string(i), "h", 3306, "").value()).first;
  }
  EXPECT_TRUE(whole) << final_document;
  // Nothing but connections.xml is left in the folder after all the replacements.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(Folder()), std::filesystem::directory_iterator()), 1);
}

TEST_F(WorkbenchConfigureTest, Failures) {
  // Removing the empty ~/.quorvel makes creating the mysqlworkbench folder fail.
  std::filesystem::remove(dir_ / "home/.quorvel");
  auto missing = Configure("db", "h", 3306, "");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().Message().starts_with("failed to create directory " + Folder() + ": "))
      << missing.error().Message();

  // An empty HOME counts as not defined.
  env_.Set("HOME", "");
  EXPECT_EQ(Configure("db", "h", 3306, "").error().Message(), "error getting user home dir: $HOME is not defined");
}

}  // namespace
}  // namespace quorvel::launch::clients::mysqlworkbench
