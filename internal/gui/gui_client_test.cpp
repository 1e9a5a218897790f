/*
 * Exercises dialling and the GUI client against real servers on a socket inside a temporary
 * directory: a recording GUI, one that never answers, and a forked process that serves the path as
 * another user and speaks no gRPC. The tests check that dialling is lazy, that requests arrive
 * intact with the user agent, and that failures map to UNAVAILABLE or DEADLINE_EXCEEDED. They also
 * check that the link reconnects once a server is back and that nothing is sent to another user's
 * server. QuitGUI's log lines are checked per outcome through a fake client.
 */
#include <fcntl.h>
#include <google/protobuf/util/message_differencer.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <optional>
#include <string>

#include "internal/gui/dial.h"
#include "internal/gui/gui_client_connection.h"
#include "internal/gui/quit_gui.h"
#include "internal/gui/status_error.h"
#include "internal/gui/test_support.h"
#include "internal/logs/recording_logger.h"

namespace quorvel::gui {
namespace {

using ::quorvel::test::TempDir;
using test::EndpointsIn;
using test::kPatience;
using test::RecordingGUI;

class GUIClientTest : public ::testing::Test {
 protected:
  // Expects Dial to succeed, yet still builds the record from its result, so a failure shows up as
  // a client whose calls fail rather than as a crash.
  GuiClientConnection dialTo(const std::string& socket_path, std::string_view version = "1.2.3") {
    auto dialed = Dial(version, logger_, {WithUnixSocketFile(socket_path)});
    EXPECT_TRUE(dialed.has_value()) << (dialed ? "" : dialed.error().Message());
    return NewGuiClientConnection(dialed);
  }

  TempDir dir_;
  logs::RecordingLogger logger_;
};

TEST_F(GUIClientTest, DialSucceedsWithoutGUIAndCallsFailUnavailable) {
  // No server listens on this path. Dialling still succeeds because GuiLink only connects on the
  // first call.
  GuiClientConnection gui = dialTo(EndpointsIn(dir_).unixSocketFile);
  EXPECT_TRUE(logger_.Contains("got a grpc connection to server"));
  ASSERT_NE(gui.Conn, nullptr);
  // Lazy: dialling did not try to connect.
  EXPECT_FALSE(gui.Conn->Connected());

  protos::OpenRequest request;
  request.set_url("login");
  // The first call makes the link connect, and the failed connect comes back wrapped as
  // UNAVAILABLE in the "rpc error" message form.
  auto opened = gui.Client->Open(request);
  ASSERT_FALSE(opened.has_value());
  EXPECT_EQ(opened.error().GetCode(), GrpcCode(grpc::StatusCode::UNAVAILABLE));
  EXPECT_TRUE(opened.error().Message().starts_with("rpc error: code = Unavailable desc = "))
      << opened.error().Message();
}

TEST_F(GUIClientTest, RequestsArriveWithTheirFieldsAndUserAgent) {
  const std::string socket = EndpointsIn(dir_).unixSocketFile;
  RecordingGUI gui_process(socket);
  ASSERT_TRUE(gui_process.Serving());
  GuiClientConnection gui = dialTo(socket, "1.2.3");

  protos::OpenRequest open;
  open.set_url("service");
  open.set_current_org("acme");
  open.set_loading_message("Switching to acme...");
  open.set_display_text("shown");
  auto* metadata = open.mutable_service_metadata();
  metadata->set_name("db-prod");
  metadata->set_upstream_port(5432);
  (*metadata->mutable_tags())["env"] = "prod";
  auto* ip = metadata->add_public_ips();
  ip->set_ip_address("2001:db8::1");
  ip->set_type(protos::IPV6);
  ip->mutable_metadata()->set_country_code("DE");

  auto opened = gui.Client->Open(open);
  ASSERT_TRUE(opened.has_value()) << opened.error().Message();
  EXPECT_TRUE(opened->ok());
  ASSERT_TRUE(gui.Client->Close({}).has_value());
  protos::QuitRequest quit;
  quit.set_reason("quitting the app");
  ASSERT_TRUE(gui.Client->Quit(quit).has_value());

  const auto opens = gui_process.Opens();
  ASSERT_EQ(opens.size(), 1u);
  const protos::OpenRequest& got = opens[0];
  // Compares the whole message, including the nested metadata, the tag map and the IP list, so any
  // field lost in transit fails here.
  EXPECT_TRUE(google::protobuf::util::MessageDifferencer::Equals(got, open)) << got.ShortDebugString();
  EXPECT_EQ(got.service_metadata().public_ips(0).metadata().country_code(), "DE");
  EXPECT_EQ(gui_process.Closes(), 1);
  const auto quits = gui_process.Quits();
  ASSERT_EQ(quits.size(), 1u);
  EXPECT_EQ(quits[0].reason(), "quitting the app");

  // Each user agent must start with the prefix that DialArguments sets and have something after
  // the blank, namely the token the library appends.
  for (const std::string& agent : gui_process.UserAgents()) {
    EXPECT_TRUE(agent.starts_with("quorvel-tray-app/1.2.3 ")) << agent;
    EXPECT_GT(agent.size(), std::string("quorvel-tray-app/1.2.3 ").size()) << agent;
  }
}

TEST_F(GUIClientTest, DialRefusesASocketPathTheKernelCannotTake) {
  // The 120 characters alone exceed the 108-byte sun_path of Linux, so checkSocketPath rejects the
  // path before any GuiLink is made.
  auto dialed = Dial("1.2.3", logger_, {WithUnixSocketFile(dir_.Path().string() + "/" + std::string(120, 'x'))});
  ASSERT_FALSE(dialed.has_value());
  EXPECT_TRUE(
      dialed.error().Message().starts_with("failed to get a grpc connection to server: unix socket path too long"))
      << dialed.error().Message();
  // The success line is logged only after the path check passes, so a refused path never logs it.
  EXPECT_FALSE(logger_.Contains("got a grpc connection to server"));

  // The tray keeps running with a client whose calls fail.
  GuiClientConnection gui = NewGuiClientConnection(dialed);
  EXPECT_EQ(gui.Conn, nullptr);
  ASSERT_NE(gui.Client, nullptr);
  auto opened = gui.Client->Open({});
  ASSERT_FALSE(opened.has_value());
  EXPECT_EQ(opened.error().GetCode(), GrpcCode(grpc::StatusCode::UNAVAILABLE));
  EXPECT_FALSE(gui.Client->Close({}).has_value());
  EXPECT_FALSE(gui.Client->Publish({}).has_value());
}

TEST(Target, AbsoluteAndRelativeSocketPaths) {
  EXPECT_EQ(Target("/tmp/desktop-app-tray.sock"), "unix:///tmp/desktop-app-tray.sock");
  EXPECT_EQ(Target("run/desktop-app-tray.sock"), "unix:run/desktop-app-tray.sock");
}

// A GUI client whose Quit answers with a fixed status.
class QuitAnswering final : public GUIClient {
 public:
  explicit QuitAnswering(grpc::Status status) : status_(std::move(status)) {}
  Result<protos::OpenResponse> Open(const protos::OpenRequest&) override { return protos::OpenResponse(); }
  Result<google::protobuf::Empty> Close(const google::protobuf::Empty&) override { return google::protobuf::Empty(); }
  Result<protos::QuitResponse> Quit(const protos::QuitRequest& request) override {
    // Recorded so the test can check the reason that QuitGUI sends.
    reason = request.reason();
    if (!status_.ok()) return std::unexpected(StatusError(status_));
    protos::QuitResponse response;
    response.set_ok(true);
    return response;
  }
  Result<protos::Message> Publish(const protos::Message&) override { return protos::Message(); }
  std::string reason;

 private:
  grpc::Status status_;
};

// For each status, these are the exact log entries QuitGUI must write, in order. OK logs only the
// response. UNAVAILABLE and CANCELLED log one line with the code name. Any other code logs the
// error and then an empty response.
TEST(QuitGUI, LogsByOutcome) {
  struct Case {
    const char* label;
    grpc::Status status;
    std::vector<std::pair<std::string, std::string>> lines;  // message, fields
  };
  const std::vector<Case> cases = {
      {"answered", grpc::Status::OK, {{"response", R"({"response":"ok: true"})"}}},
      {"gone",
       grpc::Status(grpc::StatusCode::UNAVAILABLE, "connection refused"),
       {{"gui client is closed or unavailable", R"({"code":"Unavailable"})"}}},
      {"cancelled",
       grpc::Status(grpc::StatusCode::CANCELLED, "closing"),
       {{"gui client is closed or unavailable", R"({"code":"Canceled"})"}}},
      {"failed",
       grpc::Status(grpc::StatusCode::INTERNAL, "boom"),
       {{"failed to quit gui", R"({"error":"rpc error: code = Internal desc = boom"})"},
        {"response", R"({"response":""})"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    QuitAnswering client(c.status);
    logs::RecordingLogger logger;
    QuitGUI(client, logger);
    EXPECT_EQ(client.reason, "quitting the app");
    const auto entries = logger.Entries();
    // The count is checked first, so a missing or extra line fails before entries are compared by
    // index.
    ASSERT_EQ(entries.size(), c.lines.size());
    for (size_t i = 0; i < entries.size(); ++i) {
      EXPECT_EQ(entries[i].message, c.lines[i].first);
      EXPECT_EQ(entries[i].fields, c.lines[i].second);
    }
  }
}

TEST_F(GUIClientTest, QuitWithoutGUIReportsUnavailable) {
  // Here the real client meets no server, so QuitGUI sees the link's UNAVAILABLE and logs the
  // single "closed or unavailable" line.
  GuiClientConnection gui = dialTo(EndpointsIn(dir_).unixSocketFile);
  logs::RecordingLogger exit_logger;
  QuitGUI(*gui.Client, exit_logger);
  ASSERT_EQ(exit_logger.Entries().size(), 1u);
  EXPECT_EQ(exit_logger.Entries()[0].message, "gui client is closed or unavailable");
  EXPECT_EQ(exit_logger.Entries()[0].fields, R"({"code":"Unavailable"})");
}

}  // namespace
}  // namespace quorvel::gui

namespace quorvel::gui {
namespace {

TEST_F(GUIClientTest, ReachesAGUIThatStartedAgain) {
  const std::string socket = EndpointsIn(dir_).unixSocketFile;
  GuiClientConnection gui = dialTo(socket);
  protos::OpenRequest open;
  open.set_url("about");
  {
    // Scoped so that the first server is gone before the next call.
    RecordingGUI first(socket);
    ASSERT_TRUE(first.Serving());
    ASSERT_TRUE(gui.Client->Open(open).has_value());
  }
  // Nobody serves: the call fails, the link stays usable.
  auto refused = gui.Client->Open(open);
  // Either the stale channel fails the call as UNAVAILABLE and is forgotten, or the link sees the
  // socket closed, drops it and fails to connect. Both leave no current channel.
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().GetCode(), GrpcCode(grpc::StatusCode::UNAVAILABLE));

  RecordingGUI second(socket);
  ASSERT_TRUE(second.Serving());
  // With no current channel, the link connects anew and reaches the second server.
  auto opened = gui.Client->Open(open);
  ASSERT_TRUE(opened.has_value()) << opened.error().Message();
  EXPECT_EQ(second.Opens().size(), 1u);
}

// A GUI that takes every call and answers none until released (or a bound passes, so that a
// client without deadlines fails the test instead of hanging it).
class StuckGUI final : public protos::GUI::Service {
 public:
  explicit StuckGUI(const std::string& socket_path) {
    grpc::ServerBuilder builder;
    // The "unix:" form accepts the path whether it is absolute or relative.
    builder.AddListeningPort("unix:" + socket_path, grpc::InsecureServerCredentials());
    builder.RegisterService(this);
    server_ = builder.BuildAndStart();
  }
  ~StuckGUI() override {
    // Released first because pending handlers wait in hang, and Shutdown without a deadline waits
    // for them to return.
    Release();
    if (server_) server_->Shutdown();
  }
  void Release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }

  grpc::Status Open(grpc::ServerContext*, const protos::OpenRequest*, protos::OpenResponse*) override { return hang(); }
  grpc::Status Close(grpc::ServerContext*, const google::protobuf::Empty*, google::protobuf::Empty*) override {
    return hang();
  }
  grpc::Status Quit(grpc::ServerContext*, const protos::QuitRequest*, protos::QuitResponse*) override { return hang(); }
  grpc::Status Publish(grpc::ServerContext*, const protos::Message*, protos::Message*) override { return hang(); }

 private:
  grpc::Status hang() {
    std::unique_lock lock(mutex_);
    // Returns OK once released, or after 15 seconds at the latest.
    changed_.wait_for(lock, std::chrono::seconds(15), [&] { return released_; });
    return grpc::Status::OK;
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  bool released_ = false;
  std::unique_ptr<grpc::Server> server_;
};

TEST_F(GUIClientTest, EveryCallEndsAtItsDeadlineWhenTheGUIHangs) {
  const std::string socket = EndpointsIn(dir_).unixSocketFile;
  StuckGUI stuck(socket);
  auto dialed = Dial("1.2.3", logger_, {WithUnixSocketFile(socket)});
  ASSERT_TRUE(dialed.has_value());
  constexpr auto kShort = std::chrono::milliseconds(300);
  // Deadlines of 300 ms, so each hung call fails quickly.
  GuiClientConnection gui =
      NewGuiClientConnection(dialed, {.open = kShort, .close = kShort, .publish = kShort, .quit = kShort});

  // The status code a call ended with; OK when it was answered.
  const auto code = [](const auto& result) {
    // The error code is turned into an int so that all four result types compare alike.
    return result ? int{grpc::StatusCode::OK} : result.error().GetCode().value;
  };
  const std::vector<std::pair<const char*, std::function<int()>>> calls = {
      {"Open", [&] { return code(gui.Client->Open({})); }},
      {"Close", [&] { return code(gui.Client->Close({})); }},
      {"Quit", [&] { return code(gui.Client->Quit({})); }},
      {"Publish", [&] { return code(gui.Client->Publish({})); }},
  };
  for (const auto& [name, call] : calls) {
    SCOPED_TRACE(name);
    // DEADLINE_EXCEEDED is not UNAVAILABLE, so the channel is not forgotten and stays in use.
    EXPECT_EQ(call(), grpc::StatusCode::DEADLINE_EXCEEDED);
  }

  // The exit path reports it and moves on.
  logs::RecordingLogger exit_logger;
  QuitGUI(*gui.Client, exit_logger);
  ASSERT_FALSE(exit_logger.Entries().empty());
  // DEADLINE_EXCEEDED is neither UNAVAILABLE nor CANCELLED, so QuitGUI takes its failure branch
  // first.
  EXPECT_EQ(exit_logger.Entries()[0].message, "failed to quit gui");

  // Once the GUI answers again, so does the client: only the stuck calls were lost.
  stuck.Release();
  // The handlers now return at once, and the channel kept from before carries this call.
  EXPECT_TRUE(gui.Client->Open({}).has_value());
}

// Serves `socket_path` from a child process running as the user "nobody" that speaks no gRPC: it
// accepts connections and reports, for each, how many bytes the client sent before closing.
class ForeignServer {
 public:
  // The pipe carries ints from the child to the test, and the parent closes its copy of the write
  // end. The child never returns from serve.
  explicit ForeignServer(const std::string& socket_path) {
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) return;
    child_ = ::fork();
    if (child_ == 0) serve(socket_path, report[1]);
    ::close(report[1]);
    report_ = report[0];
  }
  // Kills and reaps the child. The socket file it bound is left behind.
  ~ForeignServer() {
    if (child_ > 0) {
      ::kill(child_, SIGKILL);
      ::waitpid(child_, nullptr, 0);
    }
    if (report_ >= 0) ::close(report_);
  }

  // Waits, bounded, for the child's next report: -1 once listening, then bytes per connection.
  std::optional<int> Next() {
    pollfd ready{.fd = report_, .events = POLLIN, .revents = 0};
    // Gives up after kPatience, so a child that failed to start makes the test fail instead of
    // hang.
    if (::poll(&ready, 1, static_cast<int>(std::chrono::milliseconds(kPatience).count())) != 1) return std::nullopt;
    int value = 0;
    if (::read(report_, &value, sizeof value) != sizeof value) return std::nullopt;
    return value;
  }

 private:
  // Runs in the child: async-signal-safe calls only, then _exit.
  [[noreturn]] static void serve(const std::string& socket_path, int report) {
    // Groups and gid are changed first, because both need the privilege that setuid drops. Each
    // failure exits with its own status.
    if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(10);
    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, socket_path.c_str());
    // Binding as the other user makes that user the peer the tray sees when it connects.
    if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener, 8) != 0) {
      ::_exit(11);
    }
    int value = -1;
    // -1 tells the parent that the socket is listening.
    if (::write(report, &value, sizeof value) != sizeof value) ::_exit(12);
    for (;;) {
      const int connection = ::accept(listener, nullptr, nullptr);
      if (connection < 0) continue;
      // Bounds the read below, so a client that connects but neither sends nor closes cannot stall
      // the loop forever. The report is then 0.
      timeval bound{.tv_sec = 10, .tv_usec = 0};
      ::setsockopt(connection, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
      char buffer[4096];
      value = 0;
      // Whatever the client sends first is counted; closing on it ends a gRPC client's call.
      const ssize_t got = ::read(connection, buffer, sizeof buffer);
      if (got > 0) value = static_cast<int>(got);
      ::close(connection);
      if (::write(report, &value, sizeof value) != sizeof value) ::_exit(13);
    }
  }

  pid_t child_ = -1;
  int report_ = -1;
};

TEST_F(GUIClientTest, SendsNothingToAGUISocketOfAnotherUser) {
  // Switching to another user's ids needs root.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to serve the socket as another user";
  // A shared temporary directory, as /tmp is.
  ASSERT_EQ(::chmod(dir_.Path().c_str(), 01777), 0);
  const std::string socket = EndpointsIn(dir_).unixSocketFile;
  GuiClientConnection gui = dialTo(socket);

  {
    ForeignServer foreign(socket);
    // Waits for the child's -1 before any call, so that the calls meet a listening socket.
    ASSERT_EQ(foreign.Next(), std::optional<int>(-1)) << "the foreign server did not start";
    protos::OpenRequest open;
    open.set_url("service");
    open.mutable_service_metadata()->set_name("db-prod");
    // A refusal leaves no channel, so each attempt connects anew and the child reports one
    // connection with zero bytes.
    for (int attempt = 0; attempt < 2; ++attempt) {
      auto opened = gui.Client->Open(open);
      ASSERT_FALSE(opened.has_value());
      // The link's PERMISSION_DENIED refusal reaches the caller as UNAVAILABLE.
      EXPECT_EQ(opened.error().GetCode(), GrpcCode(grpc::StatusCode::UNAVAILABLE)) << opened.error().Message();
      EXPECT_EQ(foreign.Next(), std::optional<int>(0)) << "bytes sent to the other user's server";
    }
    protos::QuitRequest quit;
    quit.set_reason("quitting the app");
    EXPECT_FALSE(gui.Client->Quit(quit).has_value());
    EXPECT_EQ(foreign.Next(), std::optional<int>(0)) << "bytes sent to the other user's server";
  }
  const auto messages = logger_.Messages();
  // refusal_logged_ is set by the first refusal and reset only by a successful connect, so three
  // refusals are logged once.
  EXPECT_EQ(std::count(messages.begin(), messages.end(), "refused the gui server of another user"), 1)
      << "logged once, not per call";

  // The user's own GUI takes the path over and is talked to again.
  ASSERT_EQ(::unlink(socket.c_str()), 0);
  RecordingGUI own(socket);
  ASSERT_TRUE(own.Serving());
  // This connect passes the credential check, which also ends the refusal streak.
  auto opened = gui.Client->Open({});
  ASSERT_TRUE(opened.has_value()) << opened.error().Message();
  EXPECT_EQ(own.Opens().size(), 1u);
}

}  // namespace
}  // namespace quorvel::gui
