/*
 * Drives the test HTTP server end to end with real libcurl requests over TCP and a Unix socket,
 * checking both what the client receives and what the server recorded. Each test builds a Call
 * that describes one exchange. Send turns the Call into libcurl options on a fresh or reused easy
 * handle and collects a Response holding the curl result code, the HTTP status, the body and the
 * raw header text. Reusing one handle across Sends is what lets a test observe keep-alive through
 * Connections. The tests cover canned replies, handlers, chunked and large bodies, never-answer
 * mode, stopping with a client attached, raw broken replies, throwing handlers and malformed
 * requests.
 */
#include "lib/testhttp/server.h"

#include <curl/curl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

#include "lib/testsupport/status_matchers.h"
#include "lib/testsupport/temp_dir.h"

namespace quorvel::testhttp {
namespace {

using namespace std::chrono_literals;
using quorvel::test::ErrorIs;
using quorvel::test::IsOk;
using quorvel::test::TempDir;
using ::testing::HasSubstr;

// code is libcurl's transfer result and is separate from status, which stays 0 when no status line
// arrived; headers holds every received header line run together, so tests search it by substring.
struct Response {
  CURLcode code = CURLE_OK;
  long status = 0;
  std::string body;
  std::string headers;
};

// Serves as both the body and the header callback: it appends size*count bytes to the std::string
// given as user data, and returning exactly that count tells libcurl the write succeeded, since
// any other value aborts the transfer.
size_t Append(char* data, size_t size, size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

// The defaults describe a GET with a 5 second limit over TCP; an empty unix_socket means
// connecting by the URL's host and port.
struct Call {
  std::string method = "GET";
  std::string url;
  std::string unix_socket;
  std::string body;
  bool chunked = false;
  std::vector<std::string> headers;
  long timeout_ms = 5000;

  // Builds the common case; tests then adjust fields inside an immediately invoked lambda so the
  // Call stays a single expression.
  static Call To(std::string method, std::string url, std::string body = "") {
    Call call;
    call.method = std::move(method);
    call.url = std::move(url);
    call.body = std::move(body);
    return call;
  }
};

// One exchange with libcurl, the client the product uses.
Response Send(CURL* curl, const Call& call) {
  Response response;
  curl_slist* headers = nullptr;
  // The list is built fresh for each call and freed only after curl_easy_perform, because libcurl
  // reads it during the transfer.
  for (const auto& header : call.headers) headers = curl_slist_append(headers, header.c_str());
  // Together with the unknown size (-1) set below, this header makes libcurl send the body in
  // chunks rather than with Content-Length.
  if (call.chunked) headers = curl_slist_append(headers, "Transfer-Encoding: chunked");
  curl_easy_setopt(curl, CURLOPT_URL, call.url.c_str());
  // CUSTOMREQUEST sends the method text verbatim, which lets RejectsAMalformedRequest put a space
  // into it.
  curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, call.method.c_str());
  if (!call.unix_socket.empty()) curl_easy_setopt(curl, CURLOPT_UNIX_SOCKET_PATH, call.unix_socket.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, call.timeout_ms);
  // Keeps libcurl's timeouts from relying on signals, which matters because
  // StopsWithAClientStillConnected calls Send from a second thread.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &Append);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &response.body);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &Append);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &response.headers);
  // A POST always sets POSTFIELDS, even with an empty body, so a body and its length go out; other
  // methods carry a body only when one is given.
  if (!call.body.empty() || call.method == "POST") {
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, call.body.c_str());
    // With -1 the size stays unknown and the body is chunked; otherwise the exact size becomes
    // Content-Length, and the body is not cut short at an embedded zero byte.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, call.chunked ? -1L : static_cast<long>(call.body.size()));
  }
  // Runs the whole exchange synchronously; after a time-out or a broken reply, code is set while
  // status keeps whatever status line was received.
  response.code = curl_easy_perform(curl);
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &response.status);
  curl_slist_free_all(headers);
  return response;
}

// Uses a fresh handle, so each call opens its own connection; tests that need keep-alive pass one
// handle to the overload above instead.
Response Send(const Call& call) {
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), &curl_easy_cleanup);
  return Send(curl.get(), call);
}

TEST(TestHttpServerTest, AnswersCannedRepliesAndRecordsRequestsOverTcp) {
  auto server = Server::ListenTcp().value();
  // The query in the URL must not prevent the match, because replies are keyed by method and path
  // only.
  server->SetReply("GET", "/hello", {.status = 200, .headers = {{"Content-Type", "text/plain"}}, .body = "hi\n"});

  Response hello = Send([&] {
    Call c = Call::To("GET", server->BaseUrl() + "/hello?x=1");
    c.headers = {"X-Probe: one"};
    return c;
  }());
  ASSERT_EQ(hello.code, CURLE_OK);
  EXPECT_EQ(hello.status, 200);
  EXPECT_EQ(hello.body, "hi\n");
  EXPECT_NE(hello.headers.find("Content-Type: text/plain"), std::string::npos);

  // The same path with another method falls through to the default 404.
  Response missing = Send(Call::To("POST", server->BaseUrl() + "/hello", "payload"));
  EXPECT_EQ(missing.status, 404);  // the reply is for GET only

  std::vector<Request> requests = server->Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].target, "/hello?x=1");
  EXPECT_EQ(requests[0].path, "/hello");
  // Looked up in lower case although it was sent as X-Probe, which shows that Header compares
  // names without regard to case.
  EXPECT_EQ(requests[0].Header("x-probe"), "one");
  EXPECT_EQ(requests[0].Header("absent"), "");
  EXPECT_EQ(requests[1].method, "POST");
  EXPECT_EQ(requests[1].body, "payload");
}

TEST(TestHttpServerTest, ServesHandlersOverUnixSocketAndRemovesItOnStop) {
  TempDir dir;
  std::string path = dir / "test.sock";
  auto server = Server::ListenUnix(path).value();
  // The reply is built from the request, which proves the handler saw the parsed method and body.
  server->SetHandler("POST", "/echo", [](const Request& request) {
    return Reply{.status = 201, .headers = {}, .body = request.method + " " + request.body};
  });

  Response echo = Send([&] {
    Call c = Call::To("POST", "http://local/echo", "abc");
    c.unix_socket = path;
    return c;
  }());
  ASSERT_EQ(echo.code, CURLE_OK);
  EXPECT_EQ(echo.status, 201);
  EXPECT_EQ(echo.body, "POST abc");
  EXPECT_EQ(server->SocketPath(), path);

  // Stop removes the socket file, so its absence afterwards is the check.
  server->Stop();
  EXPECT_FALSE(std::filesystem::exists(path));
}

TEST(TestHttpServerTest, ReadsChunkedAndLargeBodiesAndKeepsConnectionsAlive) {
  auto server = Server::ListenTcp().value();
  server->SetDefaultReply({.status = 200, .headers = {}, .body = "ok"});
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), &curl_easy_cleanup);

  // Both requests go through the same handle, so libcurl can reuse one connection for them.
  Response chunked = Send(curl.get(), [&] {
    Call c = Call::To("POST", server->BaseUrl() + "/a", "chunky");
    c.chunked = true;
    return c;
  }());
  EXPECT_EQ(chunked.status, 200);
  // Large enough for the client to ask "Expect: 100-continue" first.
  std::string large(2 * 1024 * 1024, 'z');
  Response big = Send(curl.get(), Call::To("POST", server->BaseUrl() + "/b", large));
  EXPECT_EQ(big.status, 200);

  std::vector<Request> requests = server->Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].body, "chunky");
  // Compared by size only, since the body is 2 MiB of a single repeated byte.
  EXPECT_EQ(requests[1].body.size(), large.size());
  EXPECT_EQ(server->Connections(), 1u);  // the second request reused the connection
}

TEST(TestHttpServerTest, NeverAnswerModeRecordsButLeavesTheClientWaiting) {
  auto server = Server::ListenTcp().value();
  server->SetReply("GET", "/slow", {.status = 200, .headers = {}, .body = "late"});
  // Set before any request, so nothing at all is sent back for the request below.
  server->SetNeverAnswer(true);

  Response timed_out = Send([&] {
    Call c = Call::To("GET", server->BaseUrl() + "/slow");
    c.timeout_ms = 300;
    return c;
  }());
  // With no reply within 300 ms, curl reports a time-out rather than an HTTP error.
  EXPECT_EQ(timed_out.code, CURLE_OPERATION_TIMEDOUT);
  // The request was still recorded even though it was never answered.
  EXPECT_TRUE(server->WaitForRequests(1, 5s));

  server->SetNeverAnswer(false);
  // A fresh handle opens a new connection, so the silent connection from before cannot hold up
  // this request.
  Response answered = Send(Call::To("GET", server->BaseUrl() + "/slow"));
  EXPECT_EQ(answered.code, CURLE_OK);
  EXPECT_EQ(answered.body, "late");
}

TEST(TestHttpServerTest, StopsWithAClientStillConnected) {
  auto server = Server::ListenTcp().value();
  server->SetNeverAnswer(true);
  // The client runs on its own thread because Send blocks until the server replies or goes away.
  std::thread client([url = server->BaseUrl()] {
    Response response = Send([&] {
      Call c = Call::To("GET", url + "/hang");
      // 10 s is far longer than the test should take, so the client can only finish early by the
      // server closing the connection.
      c.timeout_ms = 10000;
      return c;
    }());
    EXPECT_NE(response.code, CURLE_OK);  // the server went away
  });
  // Waiting for the recorded request ensures the client is connected and blocked before the server
  // is destroyed.
  ASSERT_TRUE(server->WaitForRequests(1, 5s));
  server.reset();  // must not wait for the client
  client.join();
}

TEST(TestHttpServerTest, SendsRawRepliesAndCloses) {
  auto server = Server::ListenTcp().value();
  // Announces 100 body bytes but sends only 5 before the server closes, so the client sees a cut
  // transfer.
  server->SetRawReply("GET", "/cut", "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nshort");
  Response cut = Send(Call::To("GET", server->BaseUrl() + "/cut"));
  // CURLE_PARTIAL_FILE is libcurl's result when the connection ends before the announced length
  // arrives; the five bytes that did arrive are still delivered.
  EXPECT_EQ(cut.code, CURLE_PARTIAL_FILE);
  EXPECT_EQ(cut.body, "short");
}

TEST(TestHttpServerTest, HandlerThatThrowsAnswers500) {
  auto server = Server::ListenTcp().value();
  // The exception's text is expected to come back as the 500 body.
  server->SetHandler("GET", "/boom", [](const Request&) -> Reply { throw std::runtime_error("handler broke"); });
  Response response = Send(Call::To("GET", server->BaseUrl() + "/boom"));
  EXPECT_EQ(response.status, 500);
  EXPECT_EQ(response.body, "handler broke");
}

TEST(TestHttpServerTest, RejectsAMalformedRequest) {
  auto server = Server::ListenTcp().value();
  // A method containing a space breaks the request line, so the server answers 400 instead of
  // routing it.
  Response bad = Send(Call::To("BAD METHOD", server->BaseUrl() + "/"));
  EXPECT_EQ(bad.status, 400);
}

TEST(TestHttpServerTest, ListenUnixFailsOnAPathInUse) {
  TempDir dir;
  std::string path = dir / "taken.sock";
  // The first server keeps the path bound for the rest of the test.
  auto first = Server::ListenUnix(path);
  ASSERT_THAT(first, IsOk());
  // The second listen must fail, and its error message must name the path.
  EXPECT_THAT(Server::ListenUnix(path), ErrorIs(HasSubstr(path)));
}

}  // namespace
}  // namespace quorvel::testhttp
