#include "lib/errorreport/report.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <stdexcept>

#include "lib/errorreport/guard.h"
#include "lib/errorreport/test_support.h"
#include "lib/plainlog/plainlog.h"

namespace quorvel::errorreport {
namespace {

using namespace std::chrono_literals;
using test::OptionsFor;
using test::ParseEnvelope;

// Captures the plain log for the test's lifetime and leaves reporting disabled afterwards.
class ReportTest : public ::testing::Test {
 protected:
  ReportTest() : log_(std::tmpfile(), &std::fclose) { plainlog::SetOutputForTesting(log_.get()); }
  ~ReportTest() override {
    plainlog::SetOutputForTesting(nullptr);
    (void)Init({});
  }

  std::string PlainLog() {
    std::fflush(log_.get());
    std::rewind(log_.get());
    std::string text;
    char buffer[4096];
    while (size_t n = std::fread(buffer, 1, sizeof buffer, log_.get())) text.append(buffer, n);
    return text;
  }

  std::unique_ptr<std::FILE, decltype(&std::fclose)> log_;
};

TEST_F(ReportTest, EmptyDsnDisablesReporting) {
  ASSERT_TRUE(Init(Options{}).has_value());
  EXPECT_FALSE(Enabled());
  CaptureMessage("nobody hears this");
  EXPECT_TRUE(Flush(0ms));
  Stats stats = Statistics();
  EXPECT_EQ(stats.queued + stats.sent + stats.failed + stats.dropped, 0u);
}

TEST_F(ReportTest, MalformedDsnFailsInitWithoutRevealingIt) {
  Options options;
  options.dsn = "https://" + std::string(test::kPublicKey) + "@errors.example.com";  // no project id
  auto status = Init(options);
  ASSERT_FALSE(status.has_value());
  EXPECT_EQ(status.error().Message().find(test::kPublicKey), std::string::npos) << status.error().Message();
  EXPECT_EQ(status.error().Message().find("errors.example.com"), std::string::npos) << status.error().Message();
  EXPECT_FALSE(Enabled());
}

TEST_F(ReportTest, RunGuardedReportsTheFailureAndTheCallerContinues) {
  auto server = test::EnvelopeServer();
  ASSERT_TRUE(Init(OptionsFor(*server)).has_value());
  ASSERT_TRUE(Enabled());

  bool after = false;
  RunGuarded("refresh loop", [] { throw std::runtime_error("state went missing"); });
  RunGuarded("odd task", [] { throw 42; });
  after = true;
  EXPECT_TRUE(after);
  ASSERT_TRUE(Flush(10s));

  std::vector<testhttp::Request> requests = server->Requests();
  ASSERT_EQ(requests.size(), 2u);
  auto first = ParseEnvelope(requests[0].body);
  ASSERT_EQ(first.lines.size(), 3u);
  const nlohmann::json& exception = first.payload["exception"]["values"][0];
  EXPECT_EQ(exception["type"], "std::runtime_error");
  EXPECT_EQ(exception["value"], "state went missing");
  EXPECT_FALSE(exception["stacktrace"]["frames"].empty());
  EXPECT_EQ(first.payload["release"], "Quorvel@1.0.0-abc");

  auto second = ParseEnvelope(requests[1].body);
  ASSERT_EQ(second.lines.size(), 3u);
  EXPECT_EQ(second.payload["exception"]["values"][0]["type"], "int");
  EXPECT_EQ(second.payload["exception"]["values"][0]["value"], "unknown failure");

  std::string log = PlainLog();
  EXPECT_NE(log.find("unexpected failure in refresh loop: std::runtime_error: state went missing\n"), std::string::npos)
      << log;
  EXPECT_NE(log.find("unexpected failure in odd task: int: unknown failure\n"), std::string::npos) << log;
  EXPECT_EQ(log.find(test::kPublicKey), std::string::npos) << log;
  EXPECT_EQ(log.find("127.0.0.1"), std::string::npos) << log;
}

TEST_F(ReportTest, ReportCurrentFailureOutsideACatchStillReports) {
  auto server = test::EnvelopeServer();
  ASSERT_TRUE(Init(OptionsFor(*server)).has_value());
  ReportCurrentFailure("misused");
  ASSERT_TRUE(Flush(10s));
  EXPECT_EQ(Statistics().sent, 1u);
  EXPECT_NE(PlainLog().find("unexpected failure in misused\n"), std::string::npos);
}

TEST_F(ReportTest, ReportingWhileTheServerIsDownStaysQuietAndBounded) {
  std::unique_ptr<testhttp::Server> gone = testhttp::Server::ListenTcp().value();
  Options options = OptionsFor(*gone);
  gone.reset();
  ASSERT_TRUE(Init(options).has_value());
  for (int i = 0; i < 40; ++i) RunGuarded("task", [] { throw std::logic_error("broken"); });
  EXPECT_LE(Statistics().queued, 30u);
  EXPECT_TRUE(Flush(30s));
  EXPECT_EQ(Statistics().sent, 0u);
  std::string log = PlainLog();
  EXPECT_EQ(log.find(test::kPublicKey), std::string::npos);
  EXPECT_EQ(log.find(options.dsn), std::string::npos);
}

}  // namespace
}  // namespace quorvel::errorreport
