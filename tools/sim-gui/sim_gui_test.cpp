// The simulated GUI process as a program: what the tray sends arrives as JSON lines, and its
// action commands reach a real tray server.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "internal/gui/dial.h"
#include "internal/gui/gui_client_connection.h"
#include "internal/gui/serve_tray.h"
#include "internal/gui/test_support.h"
#include "internal/gui/testing/fake_tray_requests.h"
#include "internal/logs/recording_logger.h"
#include "lib/testsupport/eventually.h"
#include "lib/testsupport/unix_socket.h"
#include "tools/sim-gui/gui_printer.h"

// Gives access to this process's environment, which the Program constructor copies into the
// child's environment.
extern char** environ;

namespace quorvel::simgui {
namespace {

using gui::test::EndpointsIn;
using gui::test::kPatience;
using ::quorvel::test::TempDir;

// A started quorvel-sim-gui with its standard output readable line by line.
class Program {
 public:
  // Spawns SIM_GUI_BINARY with `args`, with the child's standard output sent into a pipe and its
  // standard error inherited. The child's environment is `extra_env` followed by this process's
  // environment. Throws when the pipe or the spawn fails.
  Program(const std::vector<std::string>& args, const std::vector<std::string>& extra_env = {}) {
    int out[2];
    // O_CLOEXEC keeps both pipe ends out of the child. The adddup2 action still gives it the write
    // end as standard output, because dup2 clears close-on-exec on the new descriptor.
    if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);

    std::vector<std::string> argv_text = {SIM_GUI_BINARY};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // data() gives the mutable char* that posix_spawn wants. The strings must stay unchanged until
    // the spawn call returns.
    for (auto& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env_text = extra_env;
    for (char** e = environ; *e != nullptr; ++e) {
      // A parent entry is kept unless it starts with "TMPDIR=" while `extra_env` is non-empty.
      // With extra_env {"TMPDIR=/x/"}, a parent TMPDIR=/tmp is dropped, and the child sees only
      // /x/.
      if (!std::string_view(*e).starts_with("TMPDIR=") || extra_env.empty()) env_text.emplace_back(*e);
    }
    std::vector<char*> env;
    for (auto& e : env_text) env.push_back(e.data());
    env.push_back(nullptr);

    const int spawned = ::posix_spawn(&pid_, SIM_GUI_BINARY, &actions, nullptr, argv.data(), env.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    out_ = out[0];
    if (spawned != 0) throw std::runtime_error("spawn failed");
  }
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;
  // Kills and reaps the child unless Wait already reaped it and set pid_ to -1.
  ~Program() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    ::close(out_);
  }

  // The next line of output, or nullopt at the end or when none came within the bound.
  std::optional<std::string> ReadLine() {
    // A single deadline covers the whole call, however many reads it takes.
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (true) {
      // Bytes after the first newline stay in buffer_ for the next call.
      if (auto newline = buffer_.find('\n'); newline != std::string::npos) {
        std::string line = buffer_.substr(0, newline);
        buffer_.erase(0, newline + 1);
        return line;
      }
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      pollfd readable{.fd = out_, .events = POLLIN, .revents = 0};
      // A timeout or a poll error gives nullopt. At end of file, poll reports the descriptor and
      // the read below returns 0.
      if (::poll(&readable, 1, static_cast<int>(left.count())) <= 0) return std::nullopt;
      char chunk[4096];
      const ssize_t got = ::read(out_, chunk, sizeof chunk);
      // At end of file, trailing text without a newline is not returned.
      if (got <= 0) return std::nullopt;
      buffer_.append(chunk, static_cast<size_t>(got));
    }
  }

  // The exit status, or -1 when the program did not end within the bound.
  int Wait() {
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      const pid_t done = ::waitpid(pid_, &status, WNOHANG);
      if (done == pid_) {
        pid_ = -1;
        // A child killed by a signal maps to 128 + the signal number, so SIGKILL gives 137.
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // pid_ is left set, so the destructor still kills the child.
    return -1;
  }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  // Bytes already read but not yet returned as a line.
  std::string buffer_;
};

// The child creates its socket some time after starting, so tests wait here until the socket
// accepts connections.
bool waitForSocket(const std::string& path) {
  return ::quorvel::test::Eventually([&] { return ::quorvel::test::AcceptsConnections(path); }, kPatience);
}

nlohmann::json parse(const std::optional<std::string>& line) {
  if (!line) return nullptr;
  // With exceptions turned off, bad JSON gives a discarded value and a missing line gives null.
  // Either one then fails the comparison instead of throwing.
  return nlohmann::json::parse(*line, nullptr, false);
}

TEST(SimGUI, PrintsEachRequestAndExitsAfterQuit) {
  TempDir dir;
  const std::string socket = dir / "gui.sock";
  Program gui({"--socket", socket});
  ASSERT_TRUE(waitForSocket(socket));

  logs::RecordingLogger logger;
  auto link = gui::NewGuiClientConnection(gui::Dial("1.2.3", logger, {gui::WithUnixSocketFile(socket)}));

  protos::OpenRequest open;
  open.set_url("service");
  open.set_current_org("acme");
  auto* metadata = open.mutable_service_metadata();
  metadata->set_name("db");
  metadata->set_upstream_port(5432);
  metadata->set_database_client("psql");
  // All four calls finish before any line is read; the pipe holds the lines until then.
  ASSERT_TRUE(link.Client->Open(open).has_value());
  protos::OpenRequest loading;
  loading.set_url("loading_indicator");
  loading.set_loading_message("Renewing your access...");
  ASSERT_TRUE(link.Client->Open(loading).has_value());
  ASSERT_TRUE(link.Client->Close({}).has_value());
  protos::QuitRequest quit;
  quit.set_reason("quitting the app");
  auto quitted = link.Client->Quit(quit);
  ASSERT_TRUE(quitted.has_value());
  EXPECT_TRUE(quitted->ok());

  const nlohmann::json first = parse(gui.ReadLine());
  EXPECT_EQ(first["method"], "Open");
  EXPECT_EQ(first["url"], "service");
  EXPECT_EQ(first["currentOrg"], "acme");
  EXPECT_EQ(first["serviceMetadata"]["name"], "db");
  EXPECT_EQ(first["serviceMetadata"]["upstreamPort"], 5432);
  EXPECT_EQ(first["serviceMetadata"]["databaseClient"], "psql");
  // Unset string fields still appear as empty strings, and an unset message such as
  // serviceMetadata appears as null.
  EXPECT_EQ(first["loadingMessage"], "");

  const nlohmann::json second = parse(gui.ReadLine());
  EXPECT_EQ(second["url"], "loading_indicator");
  EXPECT_EQ(second["loadingMessage"], "Renewing your access...");
  EXPECT_EQ(second["displayText"], "");
  EXPECT_TRUE(second["serviceMetadata"].is_null());

  EXPECT_EQ(parse(gui.ReadLine()), (nlohmann::json{{"method", "Close"}}));
  EXPECT_EQ(parse(gui.ReadLine()), (nlohmann::json{{"method", "Quit"}, {"reason", "quitting the app"}}));
  // Quit makes the program exit on its own with status 0.
  EXPECT_EQ(gui.Wait(), 0);
}

TEST(SimGUI, ServesInTmpdirAndSendsActionsToTheTray) {
  TempDir dir;
  // EndpointsIn(dir) builds its paths without the trailing slash, so the socket check only passes
  // if the program joins TMPDIR without doubling the separator.
  const std::string tmpdir_env = "TMPDIR=" + dir.Path().string() + "/";  // a trailing separator does not double
  Program gui({}, {tmpdir_env});
  ASSERT_TRUE(waitForSocket(EndpointsIn(dir).unixSocketFile));
  struct stat status {};
  ASSERT_EQ(::lstat(EndpointsIn(dir).unixSocketFile.c_str(), &status), 0);
  // The 07777 mask keeps the permission, setuid, setgid and sticky bits, so any extra bit would
  // fail the check.
  EXPECT_EQ(status.st_mode & 07777, 0600u);

  // A tray server of our own on the same TMPDIR.
  logs::RecordingLogger logger;
  gui::fakes::FakeTrayRequests requests;
  // The jthread asks for a stop and joins when the test ends.
  std::jthread tray([&](std::stop_token stop) { gui::ServeTray(logger, nullptr, requests, stop, EndpointsIn(dir)); });
  ASSERT_TRUE(waitForSocket(EndpointsIn(dir).TrayServerUnixSocketFile));

  {
    // The refresh action finds the tray socket through TMPDIR, while add-organization is given it
    // with --tray-socket. Each prints one status line.
    Program refresh({"action", "refresh", "--name", "r1"}, {tmpdir_env});
    EXPECT_EQ(parse(refresh.ReadLine()), (nlohmann::json{{"status", "ok"}}));
    EXPECT_EQ(refresh.Wait(), 0);
  }
  {
    // The space and quotes in the token check that the token is escaped correctly in the forwarded
    // JSON.
    Program add({"action", "add-organization", "--token", "tok \"1\"", "--org", "acme", "--name", "a1", "--tray-socket",
                 EndpointsIn(dir).TrayServerUnixSocketFile});
    EXPECT_EQ(parse(add.ReadLine()), (nlohmann::json{{"status", "ok"}}));
    EXPECT_EQ(add.Wait(), 0);
  }
  // The tray was asked before each answer went out.
  const std::vector<std::string> calls = requests.Calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0], "RefreshResources");
  const std::string add = "AddOrganization ";
  ASSERT_TRUE(calls[1].starts_with(add)) << calls[1];
  const std::string payload = calls[1].substr(add.size());
  // The parsed payload must hold exactly these two keys, and the next check also fixes Token as
  // the first key in the text.
  EXPECT_EQ(nlohmann::json::parse(payload), (nlohmann::json{{"Token", "tok \"1\""}, {"OrgSubdomain", "acme"}}));
  EXPECT_TRUE(payload.starts_with(R"({"Token":)")) << payload;
}

TEST(SimGUI, ActionWithoutTrayFailsAndBadCommandLinesAreRefused) {
  TempDir dir;
  struct Case {
    std::vector<std::string> args;
    int exit_status;
  };
  // Refreshing against a socket that does not exist exits 1. The bad command lines exit 2:
  // add-organization without --org, an unknown action, --socket without a value, and an unknown
  // command.
  for (const Case& c : {Case{{"action", "refresh", "--tray-socket", dir / "none.sock"}, 1},
                        Case{{"action", "add-organization", "--token", "t"}, 2}, Case{{"action", "dance"}, 2},
                        Case{{"--socket"}, 2}, Case{{"fly"}, 2}}) {
    SCOPED_TRACE(c.args.back());
    Program program(c.args);
    EXPECT_EQ(program.Wait(), c.exit_status);
  }
}

TEST(SimGUI, HelpDescribesTheCommands) {
  Program help({"--help"});
  std::string text;
  while (auto line = help.ReadLine()) text += *line + "\n";
  EXPECT_EQ(help.Wait(), 0);
  for (const char* part : {"--socket", "TMPDIR", "action refresh", "action add-organization", "--token", "--org",
                           "JSON line", "OrgSubdomain", "--tray-socket"}) {
    EXPECT_NE(text.find(part), std::string::npos) << part;
  }
}

TEST(RequestLine, EveryKeyOfAnEmptyOpen) {
  const nlohmann::json line = nlohmann::json::parse(RequestLine("Open", protos::OpenRequest()));
  // A default OpenRequest must still print every key, including the unset ones.
  for (const char* key : {"method", "url", "serviceMetadata", "currentOrg", "loadingMessage", "displayText"}) {
    EXPECT_TRUE(line.contains(key)) << key;
  }
}

}  // namespace
}  // namespace quorvel::simgui
