#include "lib/errorreport/client.h"

#include <gtest/gtest.h>

#include <regex>

#include "lib/errorreport/test_support.h"

namespace quorvel::errorreport {
namespace {

using namespace std::chrono_literals;
using test::OptionsFor;
using test::ParseEnvelope;
using test::QuickSend;

std::unique_ptr<Client> NewClient(const Options& options, const SendOptions& send = QuickSend()) {
  auto client = Client::New(options, send);
  EXPECT_TRUE(client.has_value()) << client.error().Message();
  return std::move(client.value());
}

void ExpectEventId(const nlohmann::json& id) {
  ASSERT_TRUE(id.is_string());
  // A version-4 UUID as 32 hex digits: version nibble 4, variant 10xx.
  EXPECT_TRUE(std::regex_match(id.get<std::string>(), std::regex("[0-9a-f]{12}4[0-9a-f]{3}[89ab][0-9a-f]{15}"))) << id;
}

TEST(ErrorReportClientTest, PostsAMessageEnvelope) {
  auto server = test::EnvelopeServer();
  auto client = NewClient(OptionsFor(*server));
  client->CaptureMessage("tray started twice");
  ASSERT_TRUE(client->Flush(10s));

  std::vector<testhttp::Request> requests = server->Requests();
  ASSERT_EQ(requests.size(), 1u);
  const testhttp::Request& request = requests[0];
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.target, "/api/42/envelope/");
  EXPECT_EQ(request.Header("X-Sentry-Auth"),
            "Sentry sentry_version=7, sentry_client=quorvel-errorreport/1.0.0, "
            "sentry_key=" +
                std::string(test::kPublicKey));
  EXPECT_EQ(request.Header("Content-Type"), "application/x-sentry-envelope");

  auto envelope = ParseEnvelope(request.body);
  ASSERT_EQ(envelope.lines.size(), 3u);
  ExpectEventId(envelope.header["event_id"]);
  EXPECT_EQ(envelope.header["event_id"], envelope.payload["event_id"]);
  EXPECT_TRUE(std::regex_match(envelope.header["sent_at"].get<std::string>(),
                               std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z)")));
  EXPECT_FALSE(envelope.header.contains("dsn"));
  EXPECT_EQ(envelope.item["type"], "event");
  EXPECT_EQ(envelope.item["length"], envelope.lines[2].size());

  const nlohmann::json& event = envelope.payload;
  EXPECT_EQ(event["server_name"], "TrayApp");
  EXPECT_EQ(event["environment"], "production");
  EXPECT_EQ(event["release"], "Quorvel@1.0.0-abc");
  EXPECT_EQ(event["level"], "info");
  EXPECT_EQ(event["message"]["formatted"], "tray started twice");
  EXPECT_EQ(event["sdk"]["name"], "quorvel-errorreport");
  EXPECT_TRUE(
      std::regex_match(event["timestamp"].get<std::string>(), std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z)")));
  EXPECT_FALSE(event.contains("exception"));
  // The key travels in the auth header only.
  EXPECT_EQ(request.body.find(test::kPublicKey), std::string::npos);

  EXPECT_EQ(client->Statistics().sent, 1u);
}

TEST(ErrorReportClientTest, PostsAFailureEnvelopeUnderThePathPrefix) {
  auto server = test::EnvelopeServer();
  auto client = NewClient(OptionsFor(*server, "/relay/errors"));
  client->CaptureFailure("std::runtime_error", "disk \"full\"\n", "inner()\n\t[0x1]\nmiddle()\nouter()\n\t[0x3]");
  ASSERT_TRUE(client->Flush(10s));

  std::vector<testhttp::Request> requests = server->Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].path, "/relay/errors/api/42/envelope/");
  auto envelope = ParseEnvelope(requests[0].body);
  ASSERT_EQ(envelope.lines.size(), 3u);
  const nlohmann::json& event = envelope.payload;
  EXPECT_EQ(event["level"], "error");
  EXPECT_EQ(event["server_name"], "TrayApp");
  const nlohmann::json& exception = event["exception"]["values"][0];
  EXPECT_EQ(exception["type"], "std::runtime_error");
  EXPECT_EQ(exception["value"], "disk \"full\"\n");
  // Oldest frame first.
  const nlohmann::json& frames = exception["stacktrace"]["frames"];
  ASSERT_EQ(frames.size(), 3u);
  EXPECT_EQ(frames[0]["function"], "outer()");
  EXPECT_EQ(frames[0]["instruction_addr"], "[0x3]");
  EXPECT_EQ(frames[1]["function"], "middle()");
  EXPECT_FALSE(frames[1].contains("instruction_addr"));
  EXPECT_EQ(frames[2]["function"], "inner()");
}

TEST(ErrorReportClientTest, QueueBoundHoldsWhileTheServerNeverAnswers) {
  auto server = test::EnvelopeServer();
  server->SetNeverAnswer(true);
  SendOptions send = QuickSend();
  send.queue_limit = 30;
  send.send_timeout = 60s;  // the first POST stays in flight for the whole test
  auto client = NewClient(OptionsFor(*server), send);

  client->CaptureMessage("first");
  ASSERT_TRUE(server->WaitForRequests(1, 10s));
  for (int i = 0; i < 100; ++i) client->CaptureMessage("event " + std::to_string(i));

  Stats stats = client->Statistics();
  EXPECT_EQ(stats.queued, 30u);
  EXPECT_EQ(stats.dropped, 70u);
  EXPECT_EQ(stats.sent, 0u);

  // Flush gives up at its limit; destroying the client aborts the POST in flight.
  auto started = std::chrono::steady_clock::now();
  EXPECT_FALSE(client->Flush(200ms));
  client.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);  // neither waited for the send time-out
  EXPECT_EQ(server->Requests().size(), 1u);
}

TEST(ErrorReportClientTest, ServerDownFailsEachEventAndDrains) {
  std::unique_ptr<testhttp::Server> gone = testhttp::Server::ListenTcp().value();
  Options options = OptionsFor(*gone);
  gone.reset();  // nothing listens on that port now
  auto client = NewClient(options);

  for (int i = 0; i < 50; ++i) client->CaptureMessage("event " + std::to_string(i));
  EXPECT_LE(client->Statistics().queued, 30u);
  EXPECT_TRUE(client->Flush(30s));
  Stats stats = client->Statistics();
  EXPECT_EQ(stats.sent, 0u);
  EXPECT_GE(stats.failed, 1u);
  EXPECT_EQ(stats.failed + stats.dropped, 50u);
}

TEST(ErrorReportClientTest, RejectedEnvelopeCountsAsFailed) {
  auto server = test::EnvelopeServer();
  server->SetDefaultReply(testhttp::Reply::With(429, "slow down"));
  auto client = NewClient(OptionsFor(*server));
  client->CaptureMessage("one");
  ASSERT_TRUE(client->Flush(10s));
  EXPECT_EQ(client->Statistics().failed, 1u);
  EXPECT_EQ(client->Statistics().sent, 0u);
}

}  // namespace
}  // namespace quorvel::errorreport
