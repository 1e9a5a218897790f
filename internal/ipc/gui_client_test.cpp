/*
 * Tests the GUI client link from dialling through to the log lines written when quitting the GUI.
 * The fixture dials a Unix socket inside a temporary directory with its own recording logger and
 * wraps the dial result with NewGuiClientConnection. Some tests run a RecordingGUI on that socket
 * to capture what each request carried, including its user agent. Others leave nothing listening,
 * so every call must fail with UNAVAILABLE. Standalone tests cover how Target turns a socket path
 * into a target string, and how QuitGUI logs each outcome, using QuitAnswering as a fake client.
 */
#include <google/protobuf/util/message_differencer.h>
#include <gtest/gtest.h>

#include <string>

#include "internal/ipc/dial.h"
#include "internal/ipc/gui_client_connection.h"
#include "internal/ipc/quit_gui.h"
#include "internal/ipc/status_error.h"
#include "internal/ipc/test_support.h"
#include "internal/logs/recording_logger.h"

namespace quorvel::ipc {
namespace {

using testing::RecordingGUI;
using testing::TempDir;

class GUIClientTest : public ::testing::Test {
 protected:
  // Dials with the fixture's logger so tests can check its lines. A failed dial is recorded as a
  // test failure but still becomes a record, whose client then fails every call.
  GuiClientConnection dialTo(const std::string& socket_path, std::string_view version = "1.2.3") {
    auto dialed = Dial(version, logger_, {WithUnixSocketFile(socket_path)});
    // The ternary reads error() only when the dial holds no value, because reading it from a
    // success would be invalid.
    EXPECT_TRUE(dialed.has_value()) << (dialed ? "" : dialed.error().Message());
    return NewGuiClientConnection(dialed);
  }

  TempDir dir_;
  logs::RecordingLogger logger_;
};

// Nothing listens on the socket, yet Dial succeeds because connecting is deferred. Only the first
// RPC finds that no server is there.
TEST_F(GUIClientTest, DialSucceedsWithoutGUIAndCallsFailUnavailable) {
  GuiClientConnection gui = dialTo(dir_.Paths().unixSocketFile);
  EXPECT_TRUE(logger_.Contains("got a grpc connection to server"));
  ASSERT_NE(gui.Conn, nullptr);
  // Lazy: dialling did not try to connect.
  EXPECT_EQ(gui.Conn->GetState(false), GRPC_CHANNEL_IDLE);

  protos::OpenRequest request;
  request.set_url("login");
  auto opened = gui.Client->Open(request);
  ASSERT_FALSE(opened.has_value());
  EXPECT_EQ(opened.error().Status(), grpc::StatusCode::UNAVAILABLE);
  // Only the prefix is fixed, in the "rpc error: code = ... desc = " form. The description after
  // it comes from the transport and can vary.
  EXPECT_TRUE(opened.error().Message().starts_with("rpc error: code = Unavailable desc = ")) << opened.error().Message();
}

TEST_F(GUIClientTest, RequestsArriveWithTheirFieldsAndUserAgent) {
  const std::string socket = dir_.Paths().unixSocketFile;
  RecordingGUI gui_process(socket);
  ASSERT_TRUE(gui_process.Serving());
  GuiClientConnection gui = dialTo(socket, "1.2.3");

  protos::OpenRequest open;
  open.set_url("service");
  open.set_current_org("acme");
  open.set_loading_message("Switching to acme...");
  open.set_display_text("shown");
  // Nested and repeated fields are filled (a map entry, and a public IP carrying its own metadata)
  // so the equality check below covers more than flat strings.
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
  // MessageDifferencer compares every field, nested ones included. The country_code check after it
  // pins the deepest field separately.
  EXPECT_TRUE(google::protobuf::util::MessageDifferencer::Equals(got, open)) << got.ShortDebugString();
  EXPECT_EQ(got.service_metadata().public_ips(0).metadata().country_code(), "DE");
  EXPECT_EQ(gui_process.Closes(), 1);
  const auto quits = gui_process.Quits();
  ASSERT_EQ(quits.size(), 1u);
  EXPECT_EQ(quits[0].reason(), "quitting the app");

  // Every recorded request must carry a user agent that starts with the tray's name and the dial
  // version, followed by something more after the space. If no agents were recorded, the loop
  // checks nothing.
  for (const std::string& agent : gui_process.UserAgents()) {
    EXPECT_TRUE(agent.starts_with("quorvel-tray-app/1.2.3 ")) << agent;
    EXPECT_GT(agent.size(), std::string("quorvel-tray-app/1.2.3 ").size()) << agent;
  }
}

// The temporary directory path plus 120 characters exceeds the path room of a Unix socket address.
// Dial therefore fails before connecting, and the success line is never logged.
TEST_F(GUIClientTest, DialRefusesASocketPathTheKernelCannotTake) {
  auto dialed = Dial("1.2.3", logger_, {WithUnixSocketFile(dir_.Path() + "/" + std::string(120, 'x'))});
  ASSERT_FALSE(dialed.has_value());
  EXPECT_TRUE(dialed.error().Message().starts_with("failed to get a grpc connection to server: unix socket path too long"))
      << dialed.error().Message();
  EXPECT_FALSE(logger_.Contains("got a grpc connection to server"));

  // The tray keeps running with a client whose calls fail.
  GuiClientConnection gui = NewGuiClientConnection(dialed);
  EXPECT_EQ(gui.Conn, nullptr);
  // Even without a connection the record holds a client, so callers never need a null check.
  ASSERT_NE(gui.Client, nullptr);
  auto opened = gui.Client->Open({});
  ASSERT_FALSE(opened.has_value());
  EXPECT_EQ(opened.error().Status(), grpc::StatusCode::UNAVAILABLE);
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
  // The reason is stored before the status is checked, so the test can confirm QuitGUI sends it in
  // every case, failures included.
  Result<protos::QuitResponse> Quit(const protos::QuitRequest& request) override {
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

// UNAVAILABLE and CANCELLED each log one "closed or unavailable" line carrying the code name. Any
// other error logs the error and then an empty response. Success logs the response as text.
TEST(QuitGUI, LogsByOutcome) {
  struct Case {
    const char* label;
    grpc::Status status;
    std::vector<std::pair<std::string, std::string>> lines;  // message, fields
  };
  const std::vector<Case> cases = {
      {"answered", grpc::Status::OK, {{"response", R"({"response":"ok: true"})"}}},
      {"gone", grpc::Status(grpc::StatusCode::UNAVAILABLE, "connection refused"),
       {{"gui client is closed or unavailable", R"({"code":"Unavailable"})"}}},
      {"cancelled", grpc::Status(grpc::StatusCode::CANCELLED, "closing"),
       {{"gui client is closed or unavailable", R"({"code":"Canceled"})"}}},
      {"failed", grpc::Status(grpc::StatusCode::INTERNAL, "boom"),
       {{"failed to quit gui", R"({"error":"rpc error: code = Internal desc = boom"})"},
        {"response", R"({"response":""})"}}},
  };
  for (const Case& c : cases) {
    // Labels any failure with its case, because all cases share one test body.
    SCOPED_TRACE(c.label);
    QuitAnswering client(c.status);
    logs::RecordingLogger logger;
    QuitGUI(client, logger);
    EXPECT_EQ(client.reason, "quitting the app");
    const auto entries = logger.Entries();
    // The count is asserted first so the index loop cannot read past the expected lines.
    ASSERT_EQ(entries.size(), c.lines.size());
    for (size_t i = 0; i < entries.size(); ++i) {
      EXPECT_EQ(entries[i].message, c.lines[i].first);
      EXPECT_EQ(entries[i].fields, c.lines[i].second);
    }
  }
}

// With no GUI server, QuitGUI runs over a real lazy connection, gets UNAVAILABLE, and logs exactly
// that single line.
TEST_F(GUIClientTest, QuitWithoutGUIReportsUnavailable) {
  GuiClientConnection gui = dialTo(dir_.Paths().unixSocketFile);
  logs::RecordingLogger exit_logger;
  QuitGUI(*gui.Client, exit_logger);
  ASSERT_EQ(exit_logger.Entries().size(), 1u);
  EXPECT_EQ(exit_logger.Entries()[0].message, "gui client is closed or unavailable");
  EXPECT_EQ(exit_logger.Entries()[0].fields, R"({"code":"Unavailable"})");
}

}  // namespace
}  // namespace quorvel::ipc
