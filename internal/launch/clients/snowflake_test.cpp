/*
 * Tests OpenSnowflake and ensureCert against programs set up by TestPrograms: a terminal, and a
 * snowsql that records its arguments and chosen environment variables. The OpenSnowflake tests
 * check the exact shell line, that hostile values arrive as single arguments, and that refusals
 * come before anything is written. The ensureCert tests check the certificate's path and mode, its
 * reuse within a day, and the refusal of links, other users' files and ids that leave the folder.
 */
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

#include "internal/launch/clients/ca_cert.h"
#include "internal/launch/clients/launcher.h"
#include "internal/launch/clients/test_programs.h"
#include "lib/testsupport/status_matchers.h"

namespace quorvel::launch::clients {
namespace {

using ::quorvel::test::IsOk;
using test::Call;
using test::TestPrograms;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Only its text matters here: it is compared with what gets written to the file.
const char* kCert = "-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----\n";

// The default id gives the certificate the name "<uuid>-ca.crt" in the temporary folder, as the
// tests expect.
service::OrgDetails org(const std::string& uuid = "6f1c2a40-0000-4000-8000-00000000abcd", const std::string& cert = kCert) {
  service::OrgDetails details;
  details.Name = "acme";
  details.UUID = uuid;
  details.OrgCaCert = cert;
  return details;
}

std::string readFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void setAge(const std::string& path, std::chrono::seconds age) {
  auto when = std::chrono::system_clock::now() - age;
  auto seconds = std::chrono::duration_cast<std::chrono::seconds>(when.time_since_epoch()).count();
  // Sets both access and modification time to now minus age, in whole seconds.
  struct timeval times[2] = {{seconds, 0}, {seconds, 0}};
  ASSERT_EQ(::utimes(path.c_str(), times), 0);
}

TEST(OpenSnowflake, RunsSnowsqlInATerminalWithTheCertificateAndOnlyTheGivenOptions) {
  TestPrograms programs;
  programs.AddTerminal("gnome-terminal");
  // The three recorded variables show up as "NAME=value" after snowsql's arguments in each call.
  programs.AddRecorder("snowsql", 0, {"SNOWSQL_PWD", "REQUESTS_CA_BUNDLE", "CURL_CA_BUNDLE"});
  const std::string cert = programs.Tmp() + "/6f1c2a40-0000-4000-8000-00000000abcd-ca.crt";

  // Empty database, schema and role must leave their options out entirely.
  ASSERT_TRUE(Launcher{}.OpenSnowflake("acct", "wh", "", "", "", org()));

  EXPECT_THAT(
      programs.WaitForCalls("snowsql"),
      ElementsAre(Call{"--noup", "--host", "acct", "--accountname", "acct-via-quorvel", "--username", "quorvel-managed",
                       "--warehouse", "wh", "SNOWSQL_PWD=" QUORVEL_SNOWFLAKE_PLACEHOLDER_PASSWORD,
                       "REQUESTS_CA_BUNDLE=" + cert, "CURL_CA_BUNDLE=" + cert}));
  EXPECT_EQ(readFile(cert), kCert);
  auto terminal = programs.Calls("gnome-terminal");
  ASSERT_EQ(terminal.size(), 1u);
  // The terminal gets one shell line: values are single-quoted, the fixed username is not, and ";
  // exec bash" keeps a shell open after snowsql ends.
  EXPECT_EQ(terminal[0].back(),
            "SNOWSQL_PWD='" QUORVEL_SNOWFLAKE_PLACEHOLDER_PASSWORD "' REQUESTS_CA_BUNDLE='" + cert +
                "' CURL_CA_BUNDLE='" + cert +
                "' snowsql --noup --host 'acct' --accountname 'acct-via-quorvel' --username quorvel-managed "
                "--warehouse 'wh'; exec bash");
}

TEST(OpenSnowflake, HostileValuesStayArguments) {
  TestPrograms programs;
  programs.AddTerminal("xterm");
  programs.AddRecorder("snowsql");
  const std::string marker = programs.Root() + "/ran";
  // Tries to close the single quotes and to run a command substitution; if any shell ran either,
  // the marker file would exist.
  const std::string evil = "x'; touch " + marker + "; echo '$(touch " + marker + ")";

  ASSERT_TRUE(Launcher{}.OpenSnowflake(evil, "-w " + evil, evil, "s;" + evil, "`touch " + marker + "`", org()));

  // Each value reaches snowsql as one argument, including one starting with "-w " and ones holding
  // ";" or backticks.
  EXPECT_THAT(programs.WaitForCalls("snowsql"),
              ElementsAre(Call{"--noup", "--host", evil, "--accountname", evil + "-via-quorvel", "--username",
                               "quorvel-managed", "--warehouse", "-w " + evil, "--dbname", evil, "--schemaname",
                               "s;" + evil, "--rolename", "`touch " + marker + "`"}));
  EXPECT_FALSE(std::filesystem::exists(marker));
}

TEST(OpenSnowflake, ControlCharactersAreRefusedBeforeAnythingIsWritten) {
  TestPrograms programs;
  programs.AddTerminal("xterm");
  // The explicit length keeps the NUL and the text after it in the string.
  auto opened = Launcher{}.OpenSnowflake("acct", std::string("wh\0; touch x", 13), "", "", "", org());
  ASSERT_FALSE(opened);
  EXPECT_TRUE(opened.error().Message().starts_with("invalid warehouse")) << opened.error().Message();
  EXPECT_FALSE(Launcher{}.OpenSnowflake("acct", "", "", "", "role\n", org()));
  EXPECT_TRUE(programs.Calls("xterm").empty());
  // The checks run before ensureCert, so the temporary folder stays empty.
  EXPECT_TRUE(std::filesystem::is_empty(programs.Tmp())) << "no certificate written";
}

TEST(OpenSnowflake, WrapsACertificateFailure) {
  TestPrograms programs;
  programs.AddTerminal("xterm");
  // An empty organization id makes ensureCert fail, and OpenSnowflake adds its own prefix to the
  // message.
  auto opened = Launcher{}.OpenSnowflake("acct", "", "", "", "", org(""));
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().Message(), "failed to ensure CA certificate: organization details are not known");
  EXPECT_TRUE(programs.Calls("xterm").empty());
}

TEST(EnsureCert, WritesAMissingFileOwnerOnly) {
  TestPrograms programs;
  auto path = ensureCert(org());
  ASSERT_THAT(path, IsOk());
  EXPECT_EQ(*path, programs.Tmp() + "/6f1c2a40-0000-4000-8000-00000000abcd-ca.crt");
  EXPECT_EQ(readFile(*path), kCert);
  struct stat status {};
  ASSERT_EQ(::stat(path->c_str(), &status), 0);
  // Readable and writable by the owner only.
  EXPECT_EQ(status.st_mode & 0777, 0600u);
}

TEST(EnsureCert, ReusesAYoungFileAndRewritesOneADayOld) {
  TestPrograms programs;
  auto path = ensureCert(org());
  ASSERT_THAT(path, IsOk());

  ASSERT_THAT(ensureCert(org("6f1c2a40-0000-4000-8000-00000000abcd", "new certificate")), IsOk());
  EXPECT_EQ(readFile(*path), kCert) << "younger than a day: left alone even though the certificate changed";

  setAge(*path, std::chrono::hours(24));
  ASSERT_THAT(ensureCert(org("6f1c2a40-0000-4000-8000-00000000abcd", "new")), IsOk());
  // "new" is shorter than the first certificate, so reading back exactly "new" shows that the file
  // was truncated, not just overwritten from the start.
  EXPECT_EQ(readFile(*path), "new") << "a day old: rewritten and truncated";
}

TEST(EnsureCert, UsesTmpWhenTMPDIRIsUnset) {
  TestPrograms programs;
  ::quorvel::test::ScopedEnv noTmpdir("TMPDIR", std::nullopt);
  // A random number and the process id keep this name from colliding in the shared /tmp, and the
  // file is removed afterwards.
  std::string uuid = "test-" + std::to_string(std::random_device{}()) + "-" + std::to_string(::getpid());
  auto path = ensureCert(org(uuid));
  ASSERT_THAT(path, IsOk());
  EXPECT_EQ(*path, "/tmp/" + uuid + "-ca.crt");
  std::filesystem::remove(*path);
}

TEST(EnsureCert, RefusesLinksAndNamesThatLeaveTheFolder) {
  TestPrograms programs;
  const std::string target = programs.Root() + "/target";
  std::ofstream(target) << "keep";
  const std::string path = programs.Tmp() + "/6f1c2a40-0000-4000-8000-00000000abcd-ca.crt";
  // A symbolic link planted at the certificate's path.
  std::filesystem::create_symlink(target, path);

  auto linked = ensureCert(org());
  ASSERT_FALSE(linked);
  EXPECT_THAT(linked.error().Message(), HasSubstr("failed to open file for CA certificate:"));
  // Ageing the target would make a rewrite due if the file were judged through the link; the call
  // is still refused and the target keeps its text.
  setAge(target, std::chrono::hours(48));
  EXPECT_FALSE(ensureCert(org()));
  EXPECT_EQ(readFile(target), "keep");

  // An id containing "../" is refused, and no file appears one level up.
  auto escaping = ensureCert(org("../escape"));
  ASSERT_FALSE(escaping);
  EXPECT_EQ(escaping.error().Message(), "invalid organization id");
  EXPECT_FALSE(std::filesystem::exists(programs.Root() + "/escape-ca.crt"));
}

TEST(EnsureCert, RefusesToRewriteAHardLinkToAnotherFile) {
  TestPrograms programs;
  const std::string target = programs.Root() + "/target";
  std::ofstream(target) << "keep";
  const std::string path = programs.Tmp() + "/6f1c2a40-0000-4000-8000-00000000abcd-ca.crt";
  // A hard link passes any symlink check, so only the link count can refuse it; the age makes a
  // rewrite due.
  std::filesystem::create_hard_link(target, path);
  setAge(path, std::chrono::hours(48));

  auto linked = ensureCert(org());
  ASSERT_FALSE(linked);
  EXPECT_EQ(linked.error().Message(), "failed to open file for CA certificate: " + path + " has more than one link");
  EXPECT_EQ(readFile(target), "keep");
}

TEST(EnsureCert, RefusesAFileOfAnotherUser) {
  // Only root can hand a file to another user.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a file to another user";
  TestPrograms programs;
  const std::string path = programs.Tmp() + "/6f1c2a40-0000-4000-8000-00000000abcd-ca.crt";
  std::ofstream(path) << "planted";
  // The numeric ids only need to differ from those of the user running the test.
  ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);

  auto planted = ensureCert(org());
  ASSERT_FALSE(planted);
  EXPECT_EQ(planted.error().Message(),
            "failed to open file for CA certificate: " + path + " is not a regular file owned by this user");
  EXPECT_EQ(readFile(path), "planted");
}

}  // namespace
}  // namespace quorvel::launch::clients
