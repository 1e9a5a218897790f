#pragma once

// Helpers shared by the error-reporting tests: a DSN pointing at a local recording server, and
// the envelope split into its three JSON lines.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "lib/errorreport/report.h"
#include "lib/testhttp/server.h"

namespace quorvel::errorreport::test {

inline constexpr const char* kPublicKey = "0a1b2c3d4e5f60718293a4b5c6d7e8f9";

// A recording server that accepts every envelope as the service does.
inline std::unique_ptr<testhttp::Server> EnvelopeServer() {
  auto server = testhttp::Server::ListenTcp().value();
  server->SetDefaultReply(testhttp::Reply::With(200, "{}", {{"Content-Type", "application/json"}}));
  return server;
}

inline Options OptionsFor(const testhttp::Server& server, const std::string& prefix = "") {
  Options options;
  options.dsn = "http://" + std::string(kPublicKey) + "@127.0.0.1:" + std::to_string(server.Port()) + prefix + "/42";
  options.server_name = "TrayApp";
  options.environment = "production";
  options.release = "Quorvel@1.0.0-abc";
  return options;
}

inline SendOptions QuickSend() {
  SendOptions send;
  send.connect_timeout = std::chrono::seconds(5);
  send.send_timeout = std::chrono::seconds(5);
  return send;
}

struct ParsedEnvelope {
  std::vector<std::string> lines;  // the raw lines, without their "\n"
  nlohmann::json header, item, payload;
};

// Expects exactly three lines, each ending in "\n".
inline ParsedEnvelope ParseEnvelope(const std::string& body) {
  ParsedEnvelope envelope;
  size_t start = 0;
  while (start < body.size()) {
    size_t end = body.find('\n', start);
    if (end == std::string::npos) {
      ADD_FAILURE() << "envelope line without line feed";
      break;
    }
    envelope.lines.push_back(body.substr(start, end - start));
    start = end + 1;
  }
  EXPECT_EQ(envelope.lines.size(), 3u) << body;
  if (envelope.lines.size() != 3) return envelope;
  envelope.header = nlohmann::json::parse(envelope.lines[0]);
  envelope.item = nlohmann::json::parse(envelope.lines[1]);
  envelope.payload = nlohmann::json::parse(envelope.lines[2]);
  return envelope;
}

}  // namespace quorvel::errorreport::test
