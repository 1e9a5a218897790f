/*
 * Checks how Exchange reports a service it cannot reach, with socket files in a fresh temporary
 * directory per test that is removed afterwards. A missing socket, or one nobody listens on, must
 * name the socket and the system error and be marked PeerAway. A server that never answers must
 * fail without that mark.
 */
#include "internal/service/http_exchange.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <filesystem>

#include "lib/testhttp/server.h"

namespace quorvel::service {
namespace {

using namespace std::chrono_literals;

class ExchangeTest : public ::testing::Test {
 protected:
  ExchangeTest() {
    std::string pattern = (std::filesystem::temp_directory_path() / "qexchange-XXXXXX").string();
    dir_ = ::mkdtemp(pattern.data());
  }
  ~ExchangeTest() override { std::filesystem::remove_all(dir_); }

  // Each target gets 500 ms connect and total timeouts and a 1024-byte reply cap.
  HttpTarget Target(const std::string& name) const { return HttpTarget{dir_ + "/" + name, 500ms, 500ms, 1024}; }

  std::string dir_;
};

// A socket file that nobody listens on: connections are refused, as after a crash of the service.
void LeaveDeadSocket(const std::string& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  path.copy(address.sun_path, sizeof(address.sun_path) - 1);
  // bind creates the socket file; closing it without listen leaves the file in place, so a later
  // connect gets ECONNREFUSED.
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  ::close(fd);
}

TEST_F(ExchangeTest, AnAbsentServiceIsNamedBySocketAndSystemErrorAndMarkedAway) {
  LeaveDeadSocket(dir_ + "/dead.sock");
  const std::pair<std::string, std::string> cases[] = {
      {"missing.sock", "No such file or directory"},
      {"dead.sock", "Connection refused"},
  };
  for (const auto& [name, reason] : cases) {
    const HttpTarget target = Target(name);
    auto reply =
        Exchange(target, {.method = "GET", .path = "/version", .json_body = std::nullopt, .status_only = false});
    ASSERT_FALSE(reply) << name;
    // The reason is the strerror text of ENOENT or ECONNREFUSED, the two errors ServiceAway counts
    // as away.
    EXPECT_EQ(reply.error().Message(), "failed to execute http request: connect " + target.socket_path + ": " + reason);
    EXPECT_TRUE(reply.error().PeerAway()) << name;
  }
}

TEST_F(ExchangeTest, AServiceThatHangsIsAFaultNotAnAbsence) {
  auto server = testhttp::Server::ListenUnix(dir_ + "/service.sock");
  ASSERT_TRUE(server) << server.error().Message();
  (*server)->SetNeverAnswer(true);
  auto reply = Exchange(Target("service.sock"),
                        {.method = "GET", .path = "/state", .json_body = std::nullopt, .status_only = false});
  ASSERT_FALSE(reply);
  EXPECT_TRUE(reply.error().Message().starts_with("failed to execute http request: ")) << reply.error().Message();
  // This failure is not a connect error with ENOENT or ECONNREFUSED, so ExecuteError leaves the
  // mark off.
  EXPECT_FALSE(reply.error().PeerAway());
}

}  // namespace
}  // namespace quorvel::service
