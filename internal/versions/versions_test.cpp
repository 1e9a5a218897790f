/*
 * Checks Versions against a local HTTP test server. The update decision is checked for a table of
 * local and served versions, along with the exact request sent, each of FetchText's failure stages
 * as seen through HasUpdate, and the download URL and plain getters. Each case installs the
 * server's reply before calling HasUpdate, and the server records every request it received.
 */
#include "internal/versions/versions.h"

#include <gtest/gtest.h>

#include "lib/testhttp/server.h"

namespace quorvel::versions {
namespace {

using namespace std::chrono_literals;

// Only the local version, server and time-out vary; the other fields are fixed and play no part in
// HasUpdate.
Versions WithServer(std::string local, const std::string& server, std::chrono::milliseconds timeout = 5s) {
  return New("Quorvel", std::move(local), "20250507", "v1.1-1482-g32bba549", "Quorvel", "Version x",
             {.download_server = server, .request_timeout = timeout});
}

TEST(VersionsTest, UpdateDecisions) {
  auto server = testhttp::Server::ListenTcp().value();
  struct Case {
    std::string local;
    std::string remote_body;
    bool want_update;
    std::string want_remote;
    std::string want_error_prefix;  // "" for none
  };
  // The rows cover normalisation ("_" and surrounding whitespace), base ordering, the same-base
  // suffix rules and parse failures. An HTML error page is taken as version text, so it fails at
  // parsing and its text is still returned.
  const Case cases[] = {
      {"1.0.0-a5bec49", "1.0.0_a5bec49\n", false, "1.0.0-a5bec49", ""},
      {"1.0.0-a5bec49", "1.0.0-b77c001", true, "1.0.0-b77c001", ""},
      {"1.0.1-a5bec49", "1.0.0-b77c001", false, "1.0.0-b77c001", ""},
      {"1.0.0", "1.0.0-b77c001", false, "1.0.0-b77c001", ""},
      {"1.0.0-a5bec49", "1.0.0", false, "1.0.0", ""},
      {"1.0-a5bec49", "1.0.0-a5bec49x", true, "1.0.0-a5bec49x", ""},
      {"1.0.0-a5bec49", "  1.1.0-a5bec49 \r\n", true, "1.1.0-a5bec49", ""},
      {"1.0.0-a5bec49", "v1.0.1", true, "v1.0.1", ""},
      {"1.2.0-a5bec49", "1.10.0-a5bec49", true, "1.10.0-a5bec49", ""},
      {"1.0.0-a5bec49", "1.0.0rc1-b77c001", false, "1.0.0rc1-b77c001", ""},
      {"1.0.0rc1-a5bec49", "1.0.0-a5bec49", true, "1.0.0-a5bec49", ""},
      {"1.0.0+build1-a5bec49", "1.0.0+build2-a5bec49", false, "1.0.0+build2-a5bec49", ""},
      {"dev-a5bec49", "1.0.0-a5bec49", false, "1.0.0-a5bec49", "failed to parse local base version: "},
      {"1.0.0-a5bec49", "<html><body>404 Not Found</body></html>", false, "<html><body>404 Not Found</body></html>",
       "failed to parse remote base version: "},
      {"1.0.0-a5bec49", "", false, "", "failed to parse remote base version: "},
  };
  for (const Case& c : cases) {
    // Status 200 here, but only the body decides; the next test serves the same kind of body with
    // a 500.
    server->SetReply("GET", "/desktop/latest_version.txt", {.status = 200, .headers = {}, .body = c.remote_body});
    UpdateCheck check = WithServer(c.local, server->BaseUrl()).HasUpdate();
    // Labels any failure with the pair under test.
    SCOPED_TRACE(c.local + " vs '" + c.remote_body + "'");
    EXPECT_EQ(check.has_update, c.want_update);
    EXPECT_EQ(check.remote_version, c.want_remote);
    if (c.want_error_prefix.empty()) {
      EXPECT_FALSE(check.error.has_value()) << check.error->Message();
    } else {
      ASSERT_TRUE(check.error.has_value());
      EXPECT_TRUE(check.error->Message().starts_with(c.want_error_prefix)) << check.error->Message();
    }
  }
}

TEST(VersionsTest, FetchesTheLatestVersionFileWithAPlainGet) {
  auto server = testhttp::Server::ListenTcp().value();
  // Any status: the body is taken as the version.
  server->SetReply("GET", "/desktop/latest_version.txt", {.status = 500, .headers = {}, .body = "2.0.0-b77c001"});
  UpdateCheck check = WithServer("1.0.0-a5bec49", server->BaseUrl()).HasUpdate();
  EXPECT_TRUE(check.has_update);
  EXPECT_FALSE(check.error.has_value());

  // Exactly one GET with an empty body reached the server for one HasUpdate call.
  std::vector<testhttp::Request> requests = server->Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].target, "/desktop/latest_version.txt");
  EXPECT_EQ(requests[0].body, "");
}

TEST(VersionsTest, ServerThatNeverAnswersIsBounded) {
  auto server = testhttp::Server::ListenTcp().value();
  // The server takes the connection but never replies, so only the 300 ms request time-out can end
  // the exchange.
  server->SetNeverAnswer(true);
  auto started = std::chrono::steady_clock::now();
  UpdateCheck check = WithServer("1.0.0-a5bec49", server->BaseUrl(), 300ms).HasUpdate();
  EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);  // it did not hang
  EXPECT_FALSE(check.has_update);
  // A fetch failure leaves remote_version empty, unlike a parse failure, which still carries the
  // text.
  EXPECT_EQ(check.remote_version, "");
  ASSERT_TRUE(check.error.has_value());
  EXPECT_TRUE(
      check.error->Message().starts_with("failed to get remote version: failed to send remote version request: "))
      << check.error->Message();
  ASSERT_NE(check.error->Cause(), nullptr);  // the send failure stays attached
  EXPECT_TRUE(check.error->Cause()->Message().starts_with("failed to send remote version request: "));
}

TEST(VersionsTest, ServerThatIsDownFailsToSend) {
  std::string url;
  {
    auto server = testhttp::Server::ListenTcp().value();
    url = server->BaseUrl();
  }
  UpdateCheck check = WithServer("1.0.0-a5bec49", url).HasUpdate();
  ASSERT_TRUE(check.error.has_value());
  EXPECT_TRUE(
      check.error->Message().starts_with("failed to get remote version: failed to send remote version request: "))
      << check.error->Message();
}

TEST(VersionsTest, ReplyCutShortFailsToRead) {
  auto server = testhttp::Server::ListenTcp().value();
  // The head promises 50 body bytes but only 4 follow. The failure therefore comes after the head
  // was in and is reported as a read failure, not a send failure.
  server->SetRawReply("GET", "/desktop/latest_version.txt", "HTTP/1.1 200 OK\r\nContent-Length: 50\r\n\r\n1.0.");
  UpdateCheck check = WithServer("1.0.0-a5bec49", server->BaseUrl()).HasUpdate();
  EXPECT_FALSE(check.has_update);
  EXPECT_EQ(check.remote_version, "");
  ASSERT_TRUE(check.error.has_value());
  EXPECT_TRUE(
      check.error->Message().starts_with("failed to get remote version: failed to read remote version response: "))
      << check.error->Message();
}

TEST(VersionsTest, UnusableServerUrlFailsToCreateTheRequest) {
  UpdateCheck check = WithServer("1.0.0-a5bec49", "file:///etc").HasUpdate();
  ASSERT_TRUE(check.error.has_value());
  EXPECT_TRUE(
      check.error->Message().starts_with("failed to get remote version: failed to create remote version request: "))
      << check.error->Message();
}

TEST(VersionsTest, DownloadUrlAndFields) {
  Versions versions =
      New("Quorvel", "1.0.0-a5bec49", "20250507", "v1.1-1482-g32bba549", "Quorvel", "Version 1.0.0-a5bec49\n\nAccess",
          {.download_server = "https://dl.example.test", .request_timeout = kDefaultRequestTimeout});
#if defined(__x86_64__)
  // The literal URL is pinned only on x86_64; the next check covers every target through
  // TargetArch.
  EXPECT_EQ(versions.DownloadURL(), "https://dl.example.test/desktop/linux_amd64/quorvel.tar.gz");
#endif
  EXPECT_EQ(versions.DownloadURL(),
            "https://dl.example.test/desktop/linux_" + std::string(TargetArch()) + "/quorvel.tar.gz");
  const Manager& manager = versions;
  EXPECT_EQ(manager.AppName(), "Quorvel");
  EXPECT_EQ(manager.LocalVersion(), "1.0.0-a5bec49");
  EXPECT_EQ(manager.BuiltAt(), "20250507");
  EXPECT_EQ(manager.CLIVersion(), "v1.1-1482-g32bba549");
  EXPECT_EQ(manager.Title(), "Quorvel");
  EXPECT_EQ(manager.Message(), "Version 1.0.0-a5bec49\n\nAccess");

  // Options left out fall back to DefaultDownloadServer, whose value is set at build time, so only
  // the prefix is checked.
  Versions defaults = New("Quorvel", "1.0.0", "20250507", "v1", "Quorvel", "m");
  EXPECT_TRUE(defaults.DownloadURL().starts_with(DefaultDownloadServer() + "/desktop/linux_"));
}

}  // namespace
}  // namespace quorvel::versions
