#include "internal/launch/terminal/terminal.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "internal/settings/socket_preference.h"
#include "internal/logs/recording_logger.h"
#include "internal/settings/test_fixture.h"
#include "lib/testsupport/status_matchers.h"

namespace quorvel::launch::terminal {
namespace {

using ::quorvel::test::IsOk;

using Calls = std::vector<std::vector<std::string>>;

class TerminalTest : public settings::PreferenceFolders {
 protected:
  void SetUp() override {
    PreferenceFolders::SetUp();
    settings::ResetForTesting();
    stubs_.Link("sh");
    // `which` records each lookup, then answers as the real one does.
    stubs_.AddScript("which", "printf '%s\\n<end>\\n' \"$1\" >> '" + stubs_.LogPath("which") + "'\nexec " +
                                  RealWhich() + " \"$@\"\n");
    env_.Set("PATH", stubs_.Bin());
  }
  void TearDown() override {
    settings::ResetForTesting();
    PreferenceFolders::TearDown();
  }

  // If /usr/bin/which does not exist, /bin/which is used without checking that it exists.
  static std::string RealWhich() { return std::filesystem::exists("/usr/bin/which") ? "/usr/bin/which" : "/bin/which"; }

  Calls Probed() const { return stubs_.Calls("which"); }

  // DnsName is set to an unrelated value so the expectations prove ssh targets Name. With the
  // default port 0, no `-p` appears, as the HostileNames expectations show.
  static service::Service SSH(std::string name, std::uint32_t port = 0) {
    service::Service service;
    service.Name = std::move(name);
    service.Type = "ssh";
    service.DnsName = "ignored.example";
    service.UpstreamPort = port;
    return service;
  }

  exec::test::StubPath stubs_;
  logs::RecordingLogger logger_;
};

TEST_F(TerminalTest, BrowserAlwaysGetsAnHttpsAddress) {
  stubs_.AddRecorder("xdg-open");
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"example.com/path?q=1", "https://example.com/path?q=1"},
      {"https://already.example", "https://already.example"},
      {"HTTPS://upper.example", "https://HTTPS://upper.example"},
      {"http://plain.example", "https://http://plain.example"},
      {"", "https://"},
  };
  for (const auto& [url, expected] : cases) EXPECT_TRUE(OpenInBrowser(url)) << url;
  // The count makes this wait for all five calls, since OpenInBrowser returns as soon as the
  // opener is started.
  Calls calls = stubs_.WaitForCalls("xdg-open", cases.size());
  ASSERT_EQ(calls.size(), cases.size());
  // Started without waiting, so the calls may land in any order.
  for (const auto& [url, expected] : cases) {
    EXPECT_NE(std::find(calls.begin(), calls.end(), std::vector<std::string>{expected}), calls.end()) << expected;
  }
}

TEST_F(TerminalTest, BrowserOpenerMissingIsFalse) { EXPECT_FALSE(OpenInBrowser("example.com")); }

// Port 22 is left out and 2222 becomes `-p 2222`. A single quote is written as '\'' inside the
// quoted word. A target starting with '-' gets "--" in front so ssh cannot read it as an option.
TEST_F(TerminalTest, SSHCommandWords) {
  EXPECT_EQ(SSHCommand("host", 22, ""), "ssh 'host'");
  EXPECT_EQ(SSHCommand("host", 2222, "me"), "ssh -p 2222 'me@host'");
  EXPECT_EQ(SSHCommand("it's", 22, ""), "ssh 'it'\\''s'");
  EXPECT_EQ(SSHCommand("-oProxyCommand=x", 22, ""), "ssh -- '-oProxyCommand=x'");
}

// gnome-terminal is found first, so `which` is asked only once and xterm is never started. The
// recorded argv shows `sh -c` split the fragment into separate words. A successful launch saves
// "terminal" and the username for the resource.
TEST_F(TerminalTest, FirstInstalledTerminalRunsSshAndLaterOnesAreNotProbed) {
  stubs_.AddRecorder("gnome-terminal");
  stubs_.AddRecorder("xterm");
  ASSERT_THAT(OpenSSHTerminal(SSH("db-host", 2222), "admin", logger_), IsOk());
  Calls calls = stubs_.WaitForCalls("gnome-terminal");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0], (std::vector<std::string>{"--title", "db-host", "--", "ssh", "-p", "2222", "admin@db-host"}));
  EXPECT_EQ(Probed(), (Calls{{"gnome-terminal"}}));
  EXPECT_TRUE(stubs_.Calls("xterm").empty());

  auto saved = settings::FindPreference("db-host", "ssh");
  EXPECT_EQ(saved, (settings::Preference{
                       .Name = "db-host", .SocketType = "ssh", .Username = "admin", .SshClient = "terminal"}));
}

TEST_F(TerminalTest, EachTerminalGetsItsOwnOptions) {
  const struct {
    std::string program;
    std::vector<std::string> args;
  } cases[] = {
      {"konsole", {"--title", "web", "-e", "ssh", "web"}},
      {"xterm", {"-T", "web", "--", "ssh", "web"}},
      {"terminator", {"-T", "web", "--", "ssh", "web"}},
      {"xfce4-terminal", {"--title", "web", "--", "ssh", "web"}},
      {"lxterminal", {"--title", "web", "--", "ssh", "web"}},
      {"mate-terminal", {"--title", "web", "--", "ssh", "web"}},
  };
  for (const auto& c : cases) {
    exec::test::StubPath only;
    only.Link("sh");
    only.Link("which");
    only.AddRecorder(c.program);
    env_.Set("PATH", only.Bin());
    ASSERT_TRUE(OpenSSHTerminal(SSH("web", 22), "", logger_)) << c.program;
    EXPECT_EQ(only.WaitForCalls(c.program), (Calls{c.args})) << c.program;
  }
}

// The name contains `;`, `$( )`, backticks and quotes. After passing through `sh -c`, each value
// still arrives as a single argv word and the marker file is never created. For a name starting
// with '-', the title stays as given while the ssh target gets "--" in front.
TEST_F(TerminalTest, HostileNamesStayOneWordAndRunNothing) {
  stubs_.AddRecorder("xterm");
  const std::string pwned = dir_ / "pwned";
  const std::string name = "a b; touch " + pwned + " 'q' $(touch " + pwned + ") `touch " + pwned + "`";
  ASSERT_THAT(OpenSSHTerminal(SSH(name), "it's me", logger_), IsOk());
  ASSERT_THAT(OpenSSHTerminal(SSH("-oProxyCommand=touch " + pwned), "", logger_), IsOk());

  Calls calls = stubs_.WaitForCalls("xterm", 2);
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0], (std::vector<std::string>{"-T", name, "--", "ssh", "it's me@" + name}));
  EXPECT_EQ(calls[1], (std::vector<std::string>{"-T", "-oProxyCommand=touch " + pwned, "--", "ssh", "--",
                                                "-oProxyCommand=touch " + pwned}));
  EXPECT_FALSE(std::filesystem::exists(pwned));
}

// The cases are an embedded NUL (explicit length 17 keeps the bytes after it), a NUL in the
// username, a newline, an escape sequence ending in BEL, and a lone 0xE9 byte that is not valid
// UTF-8. Each is refused with an "invalid " message, logged once, and refused before any terminal
// lookup.
TEST_F(TerminalTest, NamesWithControlCharactersAreRefusedAndSaveNothing) {
  stubs_.AddRecorder("xterm");
  const struct {
    std::string name, username;
  } cases[] = {
      {std::string("db-host\0; touch x", 17), ""},
      {"db-host", std::string("admin\0", 6)},
      {"db-host\n", ""},
      {"db-host", "admin\x1b]0;title\x07"},
      {"caf\xe9", ""},
  };
  for (const auto& c : cases) {
    auto opened = OpenSSHTerminal(SSH(c.name), c.username, logger_);
    ASSERT_FALSE(opened) << c.name;
    EXPECT_TRUE(opened.error().Message().starts_with("invalid ")) << opened.error().Message();
    // An empty SshClient shows that nothing was saved for the refused resource.
    EXPECT_EQ(settings::FindPreference(c.name, "ssh")->SshClient, "") << "nothing saved";
  }
  EXPECT_TRUE(stubs_.Calls("xterm").empty());
  EXPECT_TRUE(Probed().empty()) << "refused before looking for a terminal";
  EXPECT_FALSE(std::filesystem::exists(FallbackFile()));
  EXPECT_EQ(logger_.Entries().size(), std::size(cases));
}

TEST_F(TerminalTest, NoTerminalIsLoggedReturnedAndSavesNothing) {
  auto opened = OpenSSHTerminal(SSH("db-host"), "admin", logger_);
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().Message(), "no terminal found");
  auto entries = logger_.Entries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].level, logs::Level::Error);
  EXPECT_EQ(entries[0].message, "failed to execute with linux terminal");
  EXPECT_EQ(entries[0].fields, R"({"error":"no terminal found"})");
  EXPECT_EQ(Probed().size(), 7u);
  EXPECT_EQ(settings::FindPreference("db-host", "ssh")->SshClient, "");
  EXPECT_FALSE(std::filesystem::exists(FallbackFile()));

  // Without `which` nothing can be found either.
  stubs_.AddRecorder("gnome-terminal");
  env_.Set("PATH", stubs_.Bin() + "/nowhere");
  EXPECT_EQ(executeWithLinuxTerminal("ssh 'x'", "x").error().Message(), "no terminal found");
}

}  // namespace
}  // namespace quorvel::launch::terminal
