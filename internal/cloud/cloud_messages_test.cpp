/*
 * Tests request encoding, reply decoding and the redirect and host rules of the http layer. Each
 * test runs a table of inputs through one function and checks exact outputs or that decoding
 * fails.
 */
#include "internal/cloud/cloud_messages.h"

#include <gtest/gtest.h>

#include "internal/cloud/cloud_http.h"

namespace quorvel::cloud {
namespace {

TEST(DeviceAuthorizationRequest, IsCompactInKeyOrderWithWebSafeEscapes) {
  const std::pair<std::string, std::string> cases[] = {
      {"acme", R"({"organization":"acme","device_os":"linux"})"},
      {"", R"({"organization":"","device_os":"linux"})"},
      {"a\"b\\c\n", R"({"organization":"a\"b\\c\n","device_os":"linux"})"},
      {"<x>&", R"({"organization":"\u003cx\u003e\u0026","device_os":"linux"})"},
      {std::string("\x01\xff", 2), R"({"organization":"\u0001\ufffd","device_os":"linux"})"},
      {"caf\xc3\xa9", "{\"organization\":\"caf\xc3\xa9\",\"device_os\":\"linux\"}"},
      {"\b\f\xe2\x80\xa8\xe2\x80\xa9", R"({"organization":"\u0008\u000c\u2028\u2029","device_os":"linux"})"},
      {"cut \xe2\x82", R"({"organization":"cut \ufffd\ufffd","device_os":"linux"})"},
      {"\xed\xa0\x80", R"({"organization":"\ufffd\ufffd\ufffd","device_os":"linux"})"},
  };
  for (const auto& [org, body] : cases) EXPECT_EQ(EncodeDeviceAuthorizationRequest(org), body) << org;
}

TEST(DeviceAuthorizationReply, ReadsByTheLenientRules) {
  // Keys differing only in case still match, null reads as 0, and the unknown "extra" array is
  // ignored.
  auto reply = DecodeDeviceAuthorization(
      R"({"CODE":"c1","Token_Endpoint":"/t","token_endpoint_poll_interval":2,"token_endpoint_poll_max_attempts":null,"extra":[1]})");
  ASSERT_TRUE(reply.has_value()) << reply.error().Message();
  EXPECT_EQ(reply->code, "c1");
  EXPECT_EQ(reply->token_endpoint, "/t");
  EXPECT_EQ(reply->token_endpoint_poll_interval, 2u);
  EXPECT_EQ(reply->token_endpoint_poll_max_attempts, 0u);
  // A bare null body decodes to an all-default reply.
  EXPECT_TRUE(DecodeDeviceAuthorization("null").has_value());

  // Each is refused: empty text, an array, trailing text, a fraction, 2^64 (one past the largest
  // uint64), a number for a text field, and a number too large for a double.
  for (const char* bad : {"", "[]", "{} x", R"({"token_endpoint_poll_interval":1.5})",
                          R"({"token_endpoint_poll_interval":18446744073709551616})", R"({"token_endpoint":7})",
                          R"({"token_endpoint_poll_interval":1E615})"}) {
    EXPECT_FALSE(DecodeDeviceAuthorization(bad).has_value()) << bad;
  }
}

TEST(PollReply, NeverShowsTheTokenInAnError) {
  EXPECT_EQ(DecodePollReply(R"({"status":"authorized","client_token":"t"})")->client_token, "t");
  EXPECT_EQ(DecodePollReply("{}")->status, "");
  // The wrongly typed secret value must not appear anywhere in the message.
  const auto bad = DecodePollReply(R"({"client_token":9876543210})");
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().Message().find("9876543210"), std::string::npos) << bad.error().Message();
}

TEST(Redirects, NeverHttpsToHttpAndTheCodeOnlyToTheBaseHost) {
  EXPECT_TRUE(RedirectAllowed("https://a/x", "https://b/y"));
  EXPECT_TRUE(RedirectAllowed("http://a/x", "https://a/y"));
  EXPECT_TRUE(RedirectAllowed("http://a/x", "http://b/y"));
  EXPECT_FALSE(RedirectAllowed("https://a/x", "http://a/x"));
  // Scheme case does not matter, so HTTP is still refused after https.
  EXPECT_FALSE(RedirectAllowed("https://a/x", "HTTP://a/x"));

  // Host case is ignored and 443 is the https default, so these match; a different port or a
  // longer host does not.
  EXPECT_TRUE(SameHostAs("https://API.example.com/t", "https://api.example.com:443/api/v1"));
  EXPECT_FALSE(SameHostAs("https://api.example.com:8443/t", "https://api.example.com/api/v1"));
  EXPECT_FALSE(SameHostAs("https://evil.example/t", "https://api.example.com/api/v1"));
  EXPECT_FALSE(SameHostAs("https://api.example.com.evil/t", "https://api.example.com/api/v1"));
}

}  // namespace
}  // namespace quorvel::cloud
