/*
 * Tests the tray listener, the tray gRPC service and the peer check over real Unix sockets in
 * temporary directories. Listener tests plant leftover files or directories, or pretend to run as
 * another uid (owner = geteuid() + 1). They then check file modes, what was removed and what was
 * logged. TrayServiceTest runs ServeTray on a jthread, waits for its "serving" log line and calls
 * it through a stub. The foreign-peer test forks a child that becomes uid 65534, so it runs only
 * as root.
 */
#include <grpcpp/create_channel.h>
#include <grpcpp/security/credentials.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <thread>

#include "internal/gui/peer.h"
#include "internal/gui/proto/tray.grpc.pb.h"
#include "internal/gui/serve_tray.h"
#include "internal/gui/test_support.h"
#include "internal/gui/testing/fake_tray_requests.h"
#include "internal/gui/tray_listener.h"
#include "internal/logs/recording_logger.h"
#include "lib/plainlog/plainlog.h"
#include "lib/testsupport/eventually.h"

namespace quorvel::gui {
namespace {

using fakes::FakeTrayRequests;
using ::quorvel::test::Eventually;
using ::quorvel::test::TempDir;
using test::EndpointsIn;
using test::kPatience;

// Gives 0 for a missing path, so tests compare with 0u to assert a file is gone; lstat reports a
// symlink itself.
mode_t fileMode(const std::string& path) {
  struct stat status {};
  if (::lstat(path.c_str(), &status) != 0) return 0;
  return status.st_mode;
}

// The first byte written is 'l'; a later test reads it back to prove the file was not replaced.
void touch(const std::string& path) { std::ofstream(path) << "left over"; }

// --- listening ---

TEST(ListenTrayServer, RemovesStaleFilesAndListensOwnerOnly) {
  TempDir dir;
  const Endpoints paths = EndpointsIn(dir);
  // Regular files in both places stand for leftovers of an earlier run; the socket path must end
  // up a real socket.
  touch(paths.TrayServerUnixSocketFile);
  touch(paths.TrayServerWindowsFallbackAddrFile);

  logs::RecordingLogger logger;
  auto listener = ListenTrayServer(logger, paths);
  ASSERT_TRUE(listener.has_value()) << listener.error().Message();
  EXPECT_TRUE(S_ISSOCK(fileMode(paths.TrayServerUnixSocketFile)));
  // 07777 masks off the file type bits, keeping the permission and special bits; 0600 is read and
  // write for the owner alone.
  EXPECT_EQ(fileMode(paths.TrayServerUnixSocketFile) & 07777, 0600u);
  EXPECT_EQ(fileMode(paths.TrayServerWindowsFallbackAddrFile), 0u) << "address file left behind";
  // The exact list proves nothing else was logged, such as the message for another user's address
  // file.
  EXPECT_EQ(logger.Messages(), (std::vector<std::string>{"listening for tray server", "cleaned up files"}));
}

TEST(ListenTrayServer, OwnerOnlyWhateverTheUmask) {
  TempDir dir;
  // With a umask of 0 nothing masks the bits a bind creates, so 0600 must come from the listener
  // itself; the old mask is restored before any assertion can return.
  const mode_t old = ::umask(0);
  logs::RecordingLogger logger;
  auto listener = ListenTrayServer(logger, EndpointsIn(dir));
  ::umask(old);
  ASSERT_TRUE(listener.has_value()) << listener.error().Message();
  EXPECT_EQ(fileMode(EndpointsIn(dir).TrayServerUnixSocketFile) & 07777, 0600u);
}

TEST(ListenTrayServer, SecondListenerTakesOverThePath) {
  TempDir dir;
  logs::RecordingLogger logger;
  auto first = ListenTrayServer(logger, EndpointsIn(dir));
  ASSERT_TRUE(first.has_value());
  // The second call removes the first listener's socket file and binds anew at the same path; the
  // first listener still exists but is unreachable by path.
  auto second = ListenTrayServer(logger, EndpointsIn(dir));
  ASSERT_TRUE(second.has_value()) << second.error().Message();

  // A client now reaches the second listener, not the first.
  const int client = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, EndpointsIn(dir).TrayServerUnixSocketFile.c_str());
  ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << std::strerror(errno);
  pollfd second_ready{.fd = second->Fd(), .events = POLLIN, .revents = 0};
  // POLLIN on a listening socket means a connection waits to be accepted; 10'000 ms bounds the
  // wait.
  ASSERT_EQ(::poll(&second_ready, 1, 10'000), 1);
  pollfd first_ready{.fd = first->Fd(), .events = POLLIN, .revents = 0};
  // A timeout of 0 looks once without waiting.
  EXPECT_EQ(::poll(&first_ready, 1, 0), 0) << "the old listener still gets connections";
  ::close(client);
}

TEST(ListenTrayServer, FailsWhenAStaleFileCannotBeRemoved) {
  TempDir dir;
  const Endpoints paths = EndpointsIn(dir);
  // A non-empty directory in the socket's place cannot be removed.
  std::filesystem::create_directories(paths.TrayServerUnixSocketFile + "/inside");
  logs::RecordingLogger logger;
  auto listener = ListenTrayServer(logger, paths);
  ASSERT_FALSE(listener.has_value());
  // Only the start and end of the message are fixed here.
  EXPECT_TRUE(listener.error().Message().starts_with("failed to clean up file [" + paths.TrayServerUnixSocketFile +
                                                     "]: remove "))
      << listener.error().Message();
  EXPECT_TRUE(listener.error().Message().ends_with(": directory not empty")) << listener.error().Message();
  EXPECT_FALSE(logger.Contains("cleaned up files"));
}

TEST(ListenTrayServer, NeverRemovesAnotherUsersFiles) {
  TempDir dir;
  const Endpoints paths = EndpointsIn(dir);
  // geteuid() + 1 makes every file this test creates look like another user's to the code under
  // test, with no second account needed.
  const ListenOptions stranger{.owner = ::geteuid() + 1};
  logs::RecordingLogger logger;

  // Their address file is never used on Linux: left, and the listener made.
  touch(paths.TrayServerWindowsFallbackAddrFile);
  // The socket path is absent, so nothing is held; the address file's real owner differs from
  // stranger.owner, so it is kept and logged.
  auto listener = ListenTrayServer(logger, paths, stranger);
  ASSERT_TRUE(listener.has_value()) << listener.error().Message();
  EXPECT_NE(fileMode(paths.TrayServerWindowsFallbackAddrFile), 0u);
  EXPECT_TRUE(logger.Contains("left the address file of another user"));

  // Their socket path: refused with its own status, the file left alone.
  auto refused = ListenTrayServer(logger, paths, stranger);
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(refused.error().Is(kHeldByAnotherUser)) << refused.error();
  EXPECT_TRUE(refused.error().Message().find("belongs to another user") != std::string::npos)
      << refused.error().Message();
  EXPECT_TRUE(S_ISSOCK(fileMode(paths.TrayServerUnixSocketFile)));
}

TEST(ListenTrayServer, RemovesEmptyDirectoriesInThePaths) {
  TempDir dir;
  const Endpoints paths = EndpointsIn(dir);
  // Empty directories are removed like stale files, unlike the non-empty one that makes listening
  // fail.
  std::filesystem::create_directories(paths.TrayServerUnixSocketFile);
  std::filesystem::create_directories(paths.TrayServerWindowsFallbackAddrFile);
  logs::RecordingLogger logger;
  auto listener = ListenTrayServer(logger, paths);
  ASSERT_TRUE(listener.has_value()) << listener.error().Message();
  EXPECT_TRUE(S_ISSOCK(fileMode(paths.TrayServerUnixSocketFile)));
  EXPECT_EQ(fileMode(paths.TrayServerWindowsFallbackAddrFile), 0u);
}

// --- the service over a real socket ---

class TrayServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The jthread passes its stop_token, which request_stop or the jthread's destructor signals.
    server_ =
        std::jthread([this](std::stop_token stop) { ServeTray(logger_, nullptr, tray_, stop, EndpointsIn(dir_)); });
    // Wait until it serves, bounded.
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    // Waits for either outcome, bounded by kPatience, so a listen failure ends the wait at once
    // instead of timing out.
    while (!logger_.Contains("serving grpc requests in Tray app") &&
           !logger_.Contains("failed to listen to network address") && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::yield();
    }
    // A failure or timeout ends SetUp here, before any stub is made.
    ASSERT_TRUE(logger_.Contains("serving grpc requests in Tray app"));
    stub_ = protos::Tray::NewStub(grpc::CreateChannel("unix://" + EndpointsIn(dir_).TrayServerUnixSocketFile,
                                                      grpc::InsecureChannelCredentials()));
  }

  grpc::Status action(const protos::ActionRequest& request, protos::ActionResponse* response) {
    grpc::ClientContext context;
    // The deadline keeps a server that never answers from stalling the test.
    context.set_deadline(std::chrono::system_clock::now() + kPatience);
    return stub_->Action(&context, request, response);
  }

  static protos::ActionRequest request(std::string name, std::string operation, std::string payload = "") {
    protos::ActionRequest request;
    request.mutable_action()->set_name(std::move(name));
    request.mutable_action()->set_operation(std::move(operation));
    request.mutable_action()->set_payload(std::move(payload));
    return request;
  }

  TempDir dir_;
  logs::RecordingLogger logger_;
  FakeTrayRequests tray_;
  // Declared after dir_, logger_ and tray_, so it is destroyed before them: the jthread destructor
  // requests stop and joins while the server still has its logger, tray and directory.
  std::jthread server_;
  std::unique_ptr<protos::Tray::Stub> stub_;
};

TEST_F(TrayServiceTest, ActionTable) {
  struct Case {
    const char* label;
    std::optional<protos::ActionRequest> request;  // nullopt: no action at all
    std::vector<std::string> asked;                // of the tray, by the time the answer arrives
    std::string logged;                            // the plain log line after its time stamp
  };
  // Passed on to the tray unchanged; the service does not parse payloads.
  const std::string not_json = "{not json at all";
  // Only the exact lower-case "refresh" and "add_organization" reach the tray; every other
  // spelling is logged and answered "ok". The line-feed case expects the log to show it escaped as
  // \n.
  const std::vector<Case> cases = {
      {"refresh", request("from-gui", "refresh"), {"RefreshResources"}, "received action refresh"},
      {"event type is not an operation", request("n", "refresh_resources"), {}, "received action refresh_resources"},
      {"upper case", request("n", "REFRESH"), {}, "received action REFRESH"},
      {"mixed case", request("n", "Refresh"), {}, "received action Refresh"},
      {"add organization, mixed case", request("n", "Add_Organization", "{}"), {}, "received action Add_Organization"},
      {"empty operation", request("n", ""), {}, "received action "},
      {"absent action", protos::ActionRequest(), {}, "received action "},
      {"line feed in the operation",
       request("n", "x\n2030/01/01 00:00:00 received action forged"),
       {},
       "received action x\\n2030/01/01 00:00:00 received action forged"},
      {"add organization, JSON",
       request("org", "add_organization", R"({"Token":"t-1","OrgSubdomain":"acme"})"),
       {R"(AddOrganization {"Token":"t-1","OrgSubdomain":"acme"})"},
       "received action add_organization"},
      {"add organization, not JSON",
       request("bad", "add_organization", not_json),
       {"AddOrganization " + not_json},
       "received action add_organization"},
  };

  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // tray_ keeps calls across cases, so only those after this count are compared.
    const std::size_t before = tray_.Calls().size();
    char* buffer = nullptr;
    size_t size = 0;
    // open_memstream writes into a growing heap buffer; after fclose, buffer and size hold the
    // output, and buffer must be released with free.
    std::FILE* plain = open_memstream(&buffer, &size);
    plainlog::SetOutputForTesting(plain);
    protos::ActionResponse response;
    grpc::Status status = action(*c.request, &response);
    // Reset before fclose so plainlog never writes to a closed stream.
    plainlog::SetOutputForTesting(nullptr);
    std::fclose(plain);
    const std::string logged(buffer, size);
    std::free(buffer);

    ASSERT_TRUE(status.ok()) << status.error_message();
    EXPECT_EQ(response.status(), "ok");
    // Each plain log line starts with a time stamp, so only the text after it is compared, with
    // the separating space.
    EXPECT_TRUE(logged.ends_with(" " + c.logged + "\n")) << logged;
    // Exactly one line per action: an escaped line feed cannot start a forged second entry.
    EXPECT_EQ(std::count(logged.begin(), logged.end(), '\n'), 1) << logged;
    // The tray is asked before the answer goes out: its calls are all there now.
    const std::vector<std::string> calls = tray_.Calls();
    // Example: after the refresh case before is 1, and an ignored operation leaves the slice from
    // index 1 on empty.
    EXPECT_EQ(std::vector<std::string>(calls.begin() + static_cast<std::ptrdiff_t>(before), calls.end()), c.asked);
  }
}

TEST_F(TrayServiceTest, PublishAndSubscribeAreUnimplemented) {
  {
    grpc::ClientContext context;
    protos::Message reply;
    grpc::Status status = stub_->Publish(&context, protos::Message(), &reply);
    EXPECT_EQ(status.error_code(), grpc::StatusCode::UNIMPLEMENTED);
    EXPECT_EQ(status.error_message(), "method Publish not implemented");
  }
  {
    grpc::ClientContext context;
    auto reader = stub_->Subscribe(&context, protos::Event());
    protos::Message message;
    // The stream ends without a message, so Read gives false; Finish then carries the status.
    EXPECT_FALSE(reader->Read(&message));
    grpc::Status status = reader->Finish();
    EXPECT_EQ(status.error_code(), grpc::StatusCode::UNIMPLEMENTED);
    EXPECT_EQ(status.error_message(), "method Subscribe not implemented");
  }
}

TEST_F(TrayServiceTest, StopsWhenAskedAndTakesItsSocketFileAlong) {
  // After join ServeTray has returned, so the call below finds nothing listening.
  server_.request_stop();
  server_.join();
  protos::ActionResponse response;
  EXPECT_FALSE(action(request("n", "refresh"), &response).ok());
  EXPECT_EQ(fileMode(EndpointsIn(dir_).TrayServerUnixSocketFile), 0u);
}

TEST_F(TrayServiceTest, AtStopLeavesASocketThatIsNoLongerItsOwn) {
  logs::RecordingLogger other;
  // The successor replaces the socket file at the same path; the old server, when it stops, must
  // leave it.
  auto successor = ListenTrayServer(other, EndpointsIn(dir_));
  ASSERT_TRUE(successor.has_value()) << successor.error().Message();
  server_.request_stop();
  server_.join();
  EXPECT_TRUE(S_ISSOCK(fileMode(EndpointsIn(dir_).TrayServerUnixSocketFile)));
}

TEST(ServeTray, WaitsWhileAnotherUserHoldsTheSocketPathAndServesOnceItIsFree) {
  using namespace std::chrono_literals;
  TempDir dir;
  const Endpoints paths = EndpointsIn(dir);
  // Our own file, but the server is told it runs as someone else: to it, another user's.
  touch(paths.TrayServerUnixSocketFile);
  logs::RecordingLogger logger;
  FakeTrayRequests tray;
  std::atomic<int> looks{0};
  // Short retry bounds make three looks quick; on_held counts each look that finds the path held.
  ServeOptions options{.owner = ::geteuid() + 1, .firstRetry = 1ms, .longestRetry = 5ms};
  options.on_held = [&looks] { ++looks; };
  // Declared last, so it is stopped and joined before logger, tray and looks are destroyed.
  std::jthread server([&](std::stop_token stop) { ServeTray(logger, nullptr, tray, stop, paths, options); });

  // Three looks found the path held: still one log line, no server, and the file as it was.
  ASSERT_TRUE(Eventually([&] { return looks.load() >= 3; }));
  // 'l' is the first byte touch wrote: the file is still that regular file.
  EXPECT_EQ(std::ifstream(paths.TrayServerUnixSocketFile).get(), 'l') << "another user's file was touched";
  const auto messages = logger.Messages();
  // At least three looks failed, yet the failure is logged once.
  EXPECT_EQ(std::count(messages.begin(), messages.end(), "failed to listen to network address"), 1)
      << "logged once, not per look";
  EXPECT_FALSE(logger.Contains("serving grpc requests in Tray app"));

  // Frees the path; the next retry listens and serves.
  ASSERT_EQ(::unlink(paths.TrayServerUnixSocketFile.c_str()), 0);
  ASSERT_TRUE(Eventually([&] { return logger.Contains("serving grpc requests in Tray app"); }));
  auto stub = protos::Tray::NewStub(
      grpc::CreateChannel("unix://" + paths.TrayServerUnixSocketFile, grpc::InsecureChannelCredentials()));
  grpc::ClientContext context;
  context.set_deadline(std::chrono::system_clock::now() + kPatience);
  protos::ActionResponse response;
  // An empty request holds an absent action, which the service answers with OK.
  EXPECT_TRUE(stub->Action(&context, protos::ActionRequest(), &response).ok());
}

TEST(ServeTray, LogsWhenItCannotListen) {
  TempDir dir;
  std::filesystem::create_directories(EndpointsIn(dir).TrayServerUnixSocketFile + "/inside");
  logs::RecordingLogger logger;
  FakeTrayRequests tray;
  // Runs on the test's own thread with a stop_token that cannot be stopped, so the test ends only
  // because ServeTray returns after failing to listen.
  ServeTray(logger, nullptr, tray, std::stop_token(), EndpointsIn(dir));
  ASSERT_TRUE(logger.Contains("failed to listen to network address"));
  EXPECT_FALSE(logger.Contains("serving grpc requests in Tray app"));
}

// --- peer check ---

TEST(PeerAllowed, OnlyTheSameUser) {
  const uid_t self = 1000;
  // PeerAllowed compares only the uid with self: the group is ignored, root is refused like anyone
  // else, and with self 0 uid 65534 is refused too.
  EXPECT_TRUE(PeerAllowed({.pid = 42, .uid = 1000, .gid = 1000}, self));
  EXPECT_TRUE(PeerAllowed({.pid = 42, .uid = 1000, .gid = 0}, self)) << "the group does not matter";
  EXPECT_FALSE(PeerAllowed({.pid = 42, .uid = 1001, .gid = 1000}, self));
  EXPECT_FALSE(PeerAllowed({.pid = 42, .uid = 0, .gid = 0}, self)) << "root is another user too";
  EXPECT_FALSE(PeerAllowed({.pid = 42, .uid = 65534, .gid = 65534}, 0));
}

TEST(ReadPeerCredentials, ReportsTheConnectedProcess) {
  int pair[2];
  // Both ends belong to this process, so the peer read from pair[0] carries this process's uid and
  // pid.
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  auto peer = ReadPeerCredentials(pair[0]);
  ::close(pair[0]);
  ::close(pair[1]);
  // Both ends are closed first, so a failed assertion leaks no descriptor.
  ASSERT_TRUE(peer.has_value()) << peer.error().Message();
  EXPECT_EQ(peer->uid, ::geteuid());
  EXPECT_EQ(peer->pid, ::getpid());
}

// Connects as the user "nobody" from a child process and reports what the server did:
// 0 when the connection was closed on it, 1 when it stayed open, other values on set-up errors.
int connectAsNobody(const std::string& socket_path) {
  const pid_t child = ::fork();
  if (child == 0) {
    // setgid must come before setuid: once the uid is dropped the group can no longer be changed.
    // Exit codes 10 and 11 mark set-up errors, apart from 0 and 1.
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(10);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, socket_path.c_str());
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) ::_exit(11);
    // The HTTP/2 client connection preface, as a gRPC client sends it; sizeof minus 1 leaves out
    // the terminating NUL.
    static const char kPreface[] = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n";
    [[maybe_unused]] auto sent = ::send(fd, kPreface, sizeof kPreface - 1, MSG_NOSIGNAL);
    // Bounds the wait at 10 s: a server that keeps the connection open without writing makes recv
    // fail with a timeout, reported as 1.
    timeval bound{.tv_sec = 10, .tv_usec = 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
    char byte;
    const ssize_t got = ::recv(fd, &byte, 1, 0);
    ::_exit(got == 0 || (got < 0 && errno == ECONNRESET) ? 0 : 1);
  }
  int status = 0;
  // -1 when fork or waitpid fails or the child did not exit normally.
  if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

TEST_F(TrayServiceTest, RefusesAConnectionFromAnotherUser) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to connect as another user";
  // Open the way to the socket for everyone, so that only the peer check stands in between.
  ASSERT_EQ(::chmod(dir_.Path().c_str(), 0711), 0);
  ASSERT_EQ(::chmod(EndpointsIn(dir_).TrayServerUnixSocketFile.c_str(), 0666), 0);

  EXPECT_EQ(connectAsNobody(EndpointsIn(dir_).TrayServerUnixSocketFile), 0);
  EXPECT_TRUE(logger_.Contains("refused connection from another user"));
  const auto entries = logger_.Entries();
  const auto refused = std::find_if(entries.begin(), entries.end(),
                                    [](const auto& e) { return e.message == "refused connection from another user"; });
  ASSERT_NE(refused, entries.end());
  // The refusal log carries the peer's uid as a JSON field; 65534 is the uid the child switched
  // to.
  EXPECT_NE(refused->fields.find(R"("uid":65534)"), std::string::npos) << refused->fields;

  // The owner is still served.
  protos::ActionResponse response;
  // Refusing a foreign peer leaves the server serving its owner.
  ASSERT_TRUE(action(request("n", "refresh"), &response).ok());
  EXPECT_EQ(response.status(), "ok");
}

}  // namespace
}  // namespace quorvel::gui
