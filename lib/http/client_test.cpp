/*
 * Exercises Send against a test server listening on TCP or on a Unix socket. Each test sets canned
 * or raw replies, sends a Request, and then checks both the Reply or Failure and what the server
 * recorded. The tests cover methods and bodies, handle reuse for fresh connections, connect
 * errors, body limits, body storage reuse, head-only exchanges, broken replies, time-outs, stop
 * requests, redirects and set-up failures. A last test checks ParseUrl case by case.
 */
#include "lib/http/client.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "lib/http/url.h"
#include "lib/testhttp/server.h"
#include "lib/testsupport/temp_dir.h"

namespace quorvel::http {
namespace {

using namespace std::chrono_literals;
using Canned = testhttp::Reply;
using ::quorvel::test::TempDir;

std::unique_ptr<testhttp::Server> Tcp() {
  auto server = testhttp::Server::ListenTcp();
  EXPECT_TRUE(server) << server.error().Message();
  return std::move(*server);
}

Request Get(std::string url) {
  Request request;
  request.url = std::move(url);
  // A five-second bound makes a server that hangs fail the test instead of blocking it.
  request.total_timeout = 5s;
  return request;
}

// Puts the status or the failure text into assertion messages.
std::string Describe(const std::expected<Reply, Failure>& result) {
  return result ? "reply " + std::to_string(result->status) : "failure: " + result.error().Text();
}

TEST(HttpClientTest, SendsMethodHeadersAndBodyAndReadsTheReply) {
  auto server = Tcp();
  server->SetReply("PUT", "/vpn/status", Canned::With(404, "{\"busy\":true}"));
  Request request = Get(server->BaseUrl() + "/vpn/status?x=1");
  request.method = "PUT";
  request.body = "{\"running\":true}";
  request.headers = {"Content-Type: application/json", "X-Code: abc"};
  request.user_agent = "agent/1";

  auto reply = Send(request);
  ASSERT_TRUE(reply) << Describe(reply);
  EXPECT_EQ(reply->status, 404);
  EXPECT_EQ(reply->status_line, "404 Not Found");
  EXPECT_EQ(reply->body, "{\"busy\":true}");
  const auto sent = server->Requests().at(0);
  EXPECT_EQ(sent.method, "PUT");
  EXPECT_EQ(sent.body, "{\"running\":true}");
  EXPECT_EQ(sent.Header("Content-Type"), "application/json");
  EXPECT_EQ(sent.Header("X-Code"), "abc");
  EXPECT_EQ(sent.Header("User-Agent"), "agent/1");
  // A request with a body also carries "Expect:", which suppresses that header, so the server sees
  // none.
  EXPECT_EQ(sent.Header("Expect"), "");
}

TEST(HttpClientTest, PostWithoutBodyAndGetWithout) {
  auto server = Tcp();
  server->SetReply("POST", "/a", Canned::With(204));
  Request post = Get(server->BaseUrl() + "/a");
  post.method = "POST";
  // "Content-Type:" removes the header libcurl would add to a POST; with no user_agent set, no
  // User-Agent is sent either.
  post.headers = {"Content-Type:"};
  auto posted = Send(post);
  ASSERT_TRUE(posted) << Describe(posted);
  EXPECT_EQ(posted->status, 204);
  EXPECT_EQ(server->Requests().at(0).Header("Content-Type"), "");
  EXPECT_EQ(server->Requests().at(0).Header("User-Agent"), "");

  // No reply is set for this path; the test expects a 404 for it.
  auto got = Send(Get(server->BaseUrl() + "/missing"));
  ASSERT_TRUE(got) << Describe(got);
  EXPECT_EQ(got->status, 404);
  EXPECT_EQ(server->Requests().at(1).method, "GET");
}

// Such exchanges share one handle per thread: nothing of one may reach the next.
TEST(HttpClientTest, UnixSocketCarriesEveryRequestOnAFreshConnection) {
  TempDir dir;
  auto server = testhttp::Server::ListenUnix(dir / "service.sock");
  ASSERT_TRUE(server) << server.error().Message();
  (*server)->SetReply("GET", "/version", Canned::With(200, "{\"version\":\"1\"}"));
  (*server)->SetReply("PUT", "/vpn/status", Canned::With(204));
  // The URL's host only fills the Host header; the connection goes to the socket.
  Request request = Get("http://localhost/vpn/status");
  request.unix_socket = dir / "service.sock";
  request.use_environment_proxy = false;
  request.fresh_connection = true;
  request.method = "PUT";
  request.body = "{\"running\":true}";
  request.headers = {"X-Only: first"};
  ASSERT_TRUE(Send(request));

  request.url = "http://localhost/version";
  request.method = "GET";
  request.body.reset();
  request.headers.clear();
  // Two more sends reuse the thread's handle after each reset, so nothing of the first exchange
  // may leak into them.
  for (int i = 0; i < 2; ++i) {
    auto reply = Send(request);
    ASSERT_TRUE(reply) << Describe(reply);
    EXPECT_EQ(reply->body, "{\"version\":\"1\"}");
  }
  // fresh_connection forbids reuse, so three sends make three connections.
  EXPECT_EQ((*server)->Connections(), 3u);
  const auto second = (*server)->Requests().at(1);
  EXPECT_EQ(second.method, "GET");
  EXPECT_EQ(second.Header("Host"), "localhost");
  // The header and body from the first request must not reach the second.
  EXPECT_EQ(second.Header("X-Only"), "");
  EXPECT_EQ(second.body, "");
}

TEST(HttpClientTest, ConnectFailuresCarryTheSystemError) {
  TempDir dir;
  Request missing = Get("http://localhost/version");
  missing.unix_socket = dir / "absent.sock";
  auto absent = Send(missing);
  ASSERT_FALSE(absent);
  EXPECT_EQ(absent.error().kind, Failure::Kind::Connect);
  // A socket path that does not exist gives ENOENT.
  EXPECT_EQ(absent.error().os_error, ENOENT);

  // A socket file nobody listens on refuses the connection.
  const std::string path = dir / "dead.sock";
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // Copies at most sizeof - 1 bytes into the zeroed address, so the path stays terminated.
  path.copy(address.sun_path, sizeof(address.sun_path) - 1);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  ::close(fd);
  Request refused = missing;
  refused.unix_socket = path;
  auto dead = Send(refused);
  ASSERT_FALSE(dead);
  EXPECT_EQ(dead.error().kind, Failure::Kind::Connect);
  EXPECT_EQ(dead.error().os_error, ECONNREFUSED);
  EXPECT_FALSE(dead.error().head_complete);
}

TEST(HttpClientTest, BodyLimitStopsLongRepliesEitherWay) {
  auto server = Tcp();
  server->SetReply("GET", "/big", Canned::With(200, std::string(2000, 'x')));
  server->SetRawReply("GET", "/undeclared", "HTTP/1.1 500 Oops\r\nConnection: close\r\n\r\n" + std::string(2000, 'y'));
  Request request = Get(server->BaseUrl() + "/big");
  request.max_body = 1000;

  // The body is 2000 bytes against a bound of 1000, so OnBody stops it after the head has arrived
  // with status 200.
  auto streamed = Send(request);
  ASSERT_FALSE(streamed);
  EXPECT_EQ(streamed.error().kind, Failure::Kind::TooLarge);
  EXPECT_TRUE(streamed.error().head_complete);
  EXPECT_EQ(streamed.error().status, 200);

  request.refuse_declared_oversize = true;
  // With the declared length checked up front, libcurl refuses the reply before any body bytes
  // arrive.
  auto declared = Send(request);
  ASSERT_FALSE(declared);
  EXPECT_EQ(declared.error().kind, Failure::Kind::TooLarge);
  EXPECT_TRUE(declared.error().body.empty());

  request.url = server->BaseUrl() + "/undeclared";
  // This reply has no Content-Length, so only the streaming check can stop it: the head (500) is
  // kept and at most 1000 bytes of the body.
  auto undeclared = Send(request);
  ASSERT_FALSE(undeclared);
  EXPECT_EQ(undeclared.error().kind, Failure::Kind::TooLarge);
  EXPECT_EQ(undeclared.error().status, 500);
  EXPECT_LE(undeclared.error().body.size(), 1000u);

  request.max_body = 2000;
  request.url = server->BaseUrl() + "/big";
  // The check in OnBody is strict (n > bound - size), so a body of exactly 2000 bytes passes.
  EXPECT_TRUE(Send(request)) << "a body of exactly the limit is taken";
}

TEST(HttpClientTest, BodyStorageIsReusedAndADeclaredLengthReservesOnlyWithinTheLimit) {
  auto server = Tcp();
  server->SetReply("GET", "/state", Canned::With(200, std::string(3000, 's')));
  server->SetRawReply("GET", "/liar",
                      "HTTP/1.1 200 OK\r\nContent-Length: 1000000000\r\nConnection: close\r\n\r\nshort");
  Request request = Get(server->BaseUrl() + "/state");
  request.max_body = 10000;
  std::string storage = "left over from before";
  storage.reserve(8000);
  // 3000 bytes fit in the 8000 already reserved, so the body stays in the same buffer after the
  // old text is cleared.
  const char* const buffer = storage.data();
  request.body_storage = &storage;

  auto reply = Send(request);
  ASSERT_TRUE(reply) << Describe(reply);
  EXPECT_EQ(reply->body, std::string(3000, 's'));
  EXPECT_EQ(reply->body.data(), buffer) << "read into the given storage";

  // A length the server only claims must not size the buffer beyond the caller's bound.
  request.url = server->BaseUrl() + "/liar";
  request.body_storage = nullptr;
  // The first 5-byte chunk sees a declared billion, so the reservation is capped at max_body,
  // 10000. The early close then fails the exchange, with "short" kept.
  auto liar = Send(request);
  ASSERT_FALSE(liar);
  EXPECT_EQ(liar.error().body, "short");
  EXPECT_LE(liar.error().body.capacity(), 10000u);
}

TEST(HttpClientTest, HeadOnlyEndsWithoutTheBody) {
  auto server = Tcp();
  server->SetReply("POST", "/orgs", Canned::With(200, std::string(100000, 'z')));
  Request request = Get(server->BaseUrl() + "/orgs");
  request.method = "POST";
  request.body = "{}";
  request.head_only = true;
  // OnBody tests head_only before the limit, so the 100000-byte body is refused rather than
  // reported as too large.
  request.max_body = 10;
  // The refused body ends the exchange with a write error, which Send takes as success because the
  // head was complete.
  auto reply = Send(request);
  ASSERT_TRUE(reply) << Describe(reply);
  EXPECT_EQ(reply->status, 200);
  EXPECT_EQ(reply->status_line, "200 OK");
  EXPECT_TRUE(reply->body.empty());
}

TEST(HttpClientTest, ABrokenReplyTellsWhetherItsHeadArrived) {
  auto server = Tcp();
  server->SetRawReply("GET", "/cut", "HTTP/1.1 200 OK\r\nContent-Length: 50\r\n\r\npartial");
  server->SetRawReply("GET", "/garbage", "not http at all\r\n\r\n");
  // A Content-Length of 50 is declared but only 7 bytes follow before the close: this is a
  // Transfer failure, with the head and the partial body kept.
  auto cut = Send(Get(server->BaseUrl() + "/cut"));
  ASSERT_FALSE(cut);
  EXPECT_EQ(cut.error().kind, Failure::Kind::Transfer);
  EXPECT_TRUE(cut.error().head_complete);
  EXPECT_EQ(cut.error().body, "partial");

  // No "HTTP/" line ever arrives, so the head never counts as complete, and the failure still has
  // a message.
  auto garbage = Send(Get(server->BaseUrl() + "/garbage"));
  ASSERT_FALSE(garbage);
  EXPECT_FALSE(garbage.error().head_complete);
  EXPECT_FALSE(garbage.error().Text().empty());
}

TEST(HttpClientTest, TimeOutAndStopEndASilentExchange) {
  auto server = Tcp();
  server->SetNeverAnswer(true);
  Request request = Get(server->BaseUrl() + "/slow");
  request.total_timeout = 200ms;
  // A time-out falls to the default branch of KindOf, so it is a Transfer failure, and libcurl's
  // message mentions the time-out.
  auto timed_out = Send(request);
  ASSERT_FALSE(timed_out);
  EXPECT_EQ(timed_out.error().kind, Failure::Kind::Transfer);
  EXPECT_NE(timed_out.error().Text().find("timed out"), std::string::npos) << timed_out.error().Text();

  std::stop_source stop;
  // With no total time-out, only the stop request can end this exchange.
  request.total_timeout = 0ms;
  request.stop = stop.get_token();
  std::jthread stopper([&] {
    // The stop waits for the second request to arrive (the timed-out one was the first), so it
    // hits an exchange already under way.
    server->WaitForRequests(2, 5s);
    stop.request_stop();
  });
  auto aborted = Send(request);
  ASSERT_FALSE(aborted);
  EXPECT_EQ(aborted.error().kind, Failure::Kind::Aborted);
}

TEST(HttpClientTest, RedirectsAreHandedBackOrFollowed) {
  auto server = Tcp();
  server->SetReply("GET", "/old", Canned::With(302, "", {{"Location", "/new"}}));
  server->SetReply("GET", "/new", Canned::With(200, "here"));
  // With max_redirects at 0 the 302 comes back as it is, with the Location resolved against the
  // request URL.
  auto handed_back = Send(Get(server->BaseUrl() + "/old"));
  ASSERT_TRUE(handed_back) << Describe(handed_back);
  EXPECT_EQ(handed_back->status, 302);
  EXPECT_EQ(handed_back->redirect_url, server->BaseUrl() + "/new");

  Request follow = Get(server->BaseUrl() + "/old");
  follow.max_redirects = 3;
  auto followed = Send(follow);
  ASSERT_TRUE(followed) << Describe(followed);
  EXPECT_EQ(followed->status, 200);
  EXPECT_EQ(followed->body, "here");
}

TEST(HttpClientTest, BadUrlsFailBeforeSending) {
  // ftp lies outside the allowed protocols, and the other two do not parse; each must fail as
  // Setup.
  for (const char* url : {"ftp://example.com/x", "not a url", "http://[::1"}) {
    auto result = Send(Get(url));
    ASSERT_FALSE(result) << url;
    EXPECT_EQ(result.error().kind, Failure::Kind::Setup) << url << ": " << result.error().Text();
  }
}

TEST(HttpUrlTest, ParsesSchemeHostAndPort) {
  struct Case {
    std::string reference;
    std::optional<std::string> base;
    std::string want;  // "scheme host port" or the error
  };
  // The cases show scheme and host lowercased, default ports 443 and 80, a relative reference
  // resolved against its base, and an absolute one taking nothing from its base.
  const Case cases[] = {
      {"HTTPS://API.Example.com/api/v1", std::nullopt, "https api.example.com 443"},
      {"http://127.0.0.1:8080/x", std::nullopt, "http 127.0.0.1 8080"},
      {"/next", std::string("https://a.example/first"), "https a.example 443"},
      {"http://b.example/", std::string("https://a.example/"), "http b.example 80"},
      {"ftp://a.example/", std::nullopt, "unsupported protocol scheme \"ftp\""},
      {"::", std::nullopt, "malformed URL"},
  };
  for (const Case& c : cases) {
    // Without a base, nullptr is passed.
    auto parts = ParseUrl(c.reference, c.base ? &*c.base : nullptr);
    const std::string got = parts ? parts->scheme + " " + parts->host + " " + parts->port : parts.error().Message();
    EXPECT_EQ(got, c.want) << c.reference;
  }
}

}  // namespace
}  // namespace quorvel::http
