/*
 * Tests the base64url codec and the unverified token reader against tables of good and bad inputs.
 * Tokens are built by encoding JSON text with EncodeBase64Url, so each case shows the JSON it
 * stands for, and results go through the IsOk and ErrorIs matchers. Cases cover padding and
 * alphabet rules and segment counting. They also cover header and payload failures being kept
 * apart, numbers returning as doubles, the depth bound, and a round trip through EncodeUnsigned.
 */
#include "lib/jwt/jwt.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <vector>

#include "lib/jwt/base64url.h"
#include "lib/testsupport/status_matchers.h"

namespace quorvel::jwt {
namespace {

using quorvel::test::ErrorIs;
using quorvel::test::IsOk;

// A header that always decodes, so tests that vary only the payload fail for payload reasons
// alone.
const std::string kHeader = EncodeBase64Url(R"({"alg":"HS256","typ":"JWT"})");

// The signature is appended raw, unencoded, since the reader never looks at it.
std::string Token(std::string_view header_json, std::string_view payload_json, std::string_view signature = "sig") {
  return EncodeBase64Url(header_json) + "." + EncodeBase64Url(payload_json) + "." + std::string(signature);
}

TEST(Base64Url, DecodesWithAndWithoutPaddingAndRefusesBadInput) {
  struct Case {
    std::string in;
    std::optional<std::string> out;  // nullopt: must fail
  };
  // Each quantum of four characters yields up to three bytes. "YWI" pads to "YWI=", whose three
  // data characters give two bytes. "YQ===" pads to eight characters, and its first quantum ends
  // in padding although another follows, so it fails at byte 4.
  const Case cases[] = {
      {"", ""},
      {"YQ", "a"},
      {"YQ==", "a"},
      {"YQ=", "a"},  // the missing "=" is supplied
      {"YWI", "ab"},
      {"YWI=", "ab"},
      {"YWJj", "abc"},
      {"-_8", "\xfb\xff"},
      {"Y", std::nullopt},      // one character cannot carry a byte
      {"YQ===", std::nullopt},  // too much padding
      {"Y=Q=", std::nullopt},   // padding inside
      {"YQ==YQ==", std::nullopt},
      {"+/8", std::nullopt},  // the standard alphabet's characters are not URL-safe base64
      {"YW\nI", std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = DecodeBase64Url(c.in);
    if (c.out) {
      ASSERT_THAT(got, IsOk()) << c.in;
      EXPECT_EQ(*got, *c.out) << c.in;
    } else {
      EXPECT_FALSE(got.has_value()) << c.in;
    }
  }
  // "*" is outside the alphabet and sits at index 2 of the first quantum, hence byte 2.
  EXPECT_THAT(DecodeBase64Url("YW*j"), ErrorIs("illegal base64 data at input byte 2"));
}

TEST(Base64Url, RoundTripsEveryLength) {
  std::string bytes;
  // Lengths 0 to 39 cover every remainder modulo 3, so every padding shape is exercised. The bytes
  // come from i * 37 + 200, which includes values above 127.
  for (int i = 0; i < 40; ++i) {
    EXPECT_EQ(DecodeBase64Url(EncodeBase64Url(bytes)).value(), bytes);
    bytes.push_back(static_cast<char>(i * 37 + 200));
  }
}

TEST(DecodeUnverified, NeedsExactlyThreeSegments) {
  for (const std::string& token :
       std::vector<std::string>{"", "a.b", "a.b.c.d", kHeader + ".e30", kHeader + ".e30.x."}) {
    EXPECT_THAT(DecodeUnverified(token), ErrorIs("token contains an invalid number of segments")) << token;
  }
}

TEST(DecodeUnverified, RefusesAHeaderThatIsNotBase64JsonOfAnObject) {
  // The bad headers are: a byte outside the alphabet, text that is not JSON, an array, null,
  // trailing text, an empty segment, and -1e999. That last one overflows a double and takes the
  // out_of_range branch.
  for (const std::string& header :
       {std::string("!!"), EncodeBase64Url("not json"), EncodeBase64Url("[1]"), EncodeBase64Url("null"),
        EncodeBase64Url(R"({"alg":"x"} trailing)"), std::string(), EncodeBase64Url(R"({"alg":-1e999})")}) {
    EXPECT_FALSE(DecodeUnverified(header + "." + EncodeBase64Url("{}") + ".sig").has_value()) << header;
  }
}

TEST(DecodeUnverified, ErrorTextsNeverQuoteTheToken) {
  // The JSON is cut inside the secret string, so the reader fails right at it; the message must
  // still not contain it.
  const std::string secret_json = R"({"alg":"HS256","secret":"s3cr3t-value)";  // cut short
  auto got = DecodeUnverified(EncodeBase64Url(secret_json) + ".e30.sig");
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().Message().find("s3cr3t"), std::string::npos) << got.error().Message();
}

TEST(DecodeUnverified, ABadPayloadLeavesClaimsEmptyButKeepsTheHeader) {
  for (const std::string& payload :
       {std::string("%%"), EncodeBase64Url("{"), EncodeBase64Url("\"text\""), EncodeBase64Url(R"({"exp":1E615})")}) {
    auto got = DecodeUnverified(kHeader + "." + payload + ".sig");
    ASSERT_THAT(got, IsOk()) << payload;
    EXPECT_TRUE(got->claims.empty());
    EXPECT_TRUE(got->payload_error.has_value());
    EXPECT_EQ(got->header["alg"], "HS256");
  }
}

TEST(DecodeUnverified, ReadsClaimsWithNumbersAsDoublesAndIgnoresTheSignature) {
  // The payload mixes a string, an integer, nested numbers and 2^64-1, which fits only as
  // unsigned. The three signatures differ, yet the claims must not.
  const std::string payload =
      R"({"user_email":"a@b.c","exp":1700000000,"n":{"deep":[1,-2,3.5]},"big":18446744073709551615})";
  for (const std::string signature : {"", "garbage!*", "sig\r"}) {
    auto got = DecodeUnverified(Token(R"({"alg":"RS256"})", payload, signature));
    ASSERT_THAT(got, IsOk());
    EXPECT_FALSE(got->payload_error.has_value());
    const Claims& claims = got->claims;
    EXPECT_EQ(claims.at("user_email"), "a@b.c");
    EXPECT_TRUE(claims.at("exp").is_number_float());
    EXPECT_EQ(claims.at("exp").get<double>(), 1700000000.0);
    EXPECT_TRUE(claims.at("n")["deep"][1].is_number_float());
    EXPECT_EQ(claims.at("n")["deep"][1].get<double>(), -2.0);
    EXPECT_TRUE(claims.at("big").is_number_float());
  }
}

TEST(DecodeUnverified, RefusesDeepNesting) {
  // One object plus 100 arrays makes 101 levels, well past kMaxDepth of 64.
  const std::string deep = R"({"a":)" + std::string(100, '[') + std::string(100, ']') + "}";
  auto got = DecodeUnverified(kHeader + "." + EncodeBase64Url(deep) + ".");
  ASSERT_THAT(got, IsOk());
  EXPECT_TRUE(got->claims.empty());
  EXPECT_TRUE(got->payload_error.has_value());
}

TEST(EncodeUnsigned, GivesATokenThatDecodesToTheSameClaims) {
  // exp is written as the integer 5 and must come back as 5.0 after NumbersToDoubles.
  const std::string token = EncodeUnsigned({{"user_email", "x@y.z"}, {"exp", 5}});
  EXPECT_EQ(token.back(), '.');
  auto got = DecodeUnverified(token);
  ASSERT_THAT(got, IsOk());
  EXPECT_EQ(got->header["alg"], "none");
  EXPECT_EQ(got->claims.at("user_email"), "x@y.z");
  EXPECT_EQ(got->claims.at("exp").get<double>(), 5.0);
}

}  // namespace
}  // namespace quorvel::jwt
