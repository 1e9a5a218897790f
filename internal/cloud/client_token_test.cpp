/*
 * Checks the client token functions against a fixed clock and a temporary home directory. Tokens
 * are built unsigned from JSON claims, so only the claims decide each outcome. The TempHome
 * fixture writes the token file under a per-test directory and runs the whole check with a lookup
 * that returns that directory, so no test touches the real home. Expiry and decoding cases call
 * ValidateClientToken directly with the same fixed instant.
 */
#include "internal/cloud/client_token.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

#include "lib/jwt/jwt.h"
#include "lib/testsupport/scoped_env.h"
#include "lib/testsupport/temp_dir.h"

namespace quorvel::cloud {
namespace {

using std::chrono::seconds;
using std::chrono::system_clock;

// A fixed instant in seconds since the epoch; the expiry cases place "exp" relative to it, so
// results do not depend on the machine clock.
const system_clock::time_point kNow = system_clock::time_point(seconds(1'800'000'000));

// Builds a token from raw claims with no signature, which the validator never checks.
std::string Token(const nlohmann::json& claims) { return jwt::EncodeUnsigned(claims); }

class TempHome : public ::testing::Test {
 protected:
  // Creates .quorvel under the temporary home first, since the output stream does not create
  // directories; binary mode keeps line feeds and carriage returns exactly as given.
  void WriteToken(const std::string& content) {
    std::filesystem::create_directories(home_ / ".quorvel");
    std::ofstream(ClientTokenFile(home_.string()), std::ios::binary) << content;
  }
  // Runs the whole check with the temporary directory as home and kNow as the clock.
  ClientTokenCheck Check() {
    return ValidateAndReturnClientToken([this]() -> Result<std::string> { return home_.string(); }, kNow);
  }

  test::TempDir temp_;
  // Initialized from temp_, which is declared above it and so constructed first; swapping the two
  // members would read a TempDir not yet built.
  const std::filesystem::path home_ = temp_.Path();
};

// Each unit after the first nonzero one is written even when zero (3600 gives 1h0m0s), and hours
// never roll into days: 93784 seconds is 26h3m4s.
TEST(FormatElapsed, LeavesOutLeadingZeroUnitsOnly) {
  const std::pair<int64_t, const char*> cases[] = {{1, "1s"},        {20, "20s"},       {60, "1m0s"},
                                                   {200, "3m20s"},   {3600, "1h0m0s"},  {3605, "1h0m5s"},
                                                   {3725, "1h2m5s"}, {93784, "26h3m4s"}};
  for (const auto& [secs, text] : cases) EXPECT_EQ(FormatElapsed(secs), text) << secs;
}

// A token counts as expired only when "exp" lies strictly before now after its fraction is cut
// toward zero. So now + 0.9 becomes now and passes, and now - 19.5 becomes now - 20 and reads "20s
// ago"; 1e300 also passes.
TEST(ValidateClientToken, ExpiryRules) {
  const double now = 1'800'000'000;
  struct Case {
    const char* name;
    nlohmann::json claims;
    std::optional<std::string> error;
  };
  const Case cases[] = {
      {"no exp", {{"user_email", "a@b.c"}}, std::nullopt},
      {"exp not a number", {{"user_email", "a@b.c"}, {"exp", "1"}}, std::nullopt},
      {"exp 0", {{"user_email", "a@b.c"}, {"exp", 0}}, std::nullopt},
      {"exp now", {{"user_email", "a@b.c"}, {"exp", now}}, std::nullopt},
      {"exp future", {{"user_email", "a@b.c"}, {"exp", now + 1}}, std::nullopt},
      {"fraction cut toward zero", {{"user_email", "a@b.c"}, {"exp", now + 0.9}}, std::nullopt},
      {"huge exp", {{"user_email", "a@b.c"}, {"exp", 1e300}}, std::nullopt},
      {"past 20 s", {{"user_email", "a@b.c"}, {"exp", now - 20}}, "token expired: token for a@b.c expired 20s ago"},
      {"past 3m20s", {{"user_email", "a@b.c"}, {"exp", now - 200}}, "token expired: token for a@b.c expired 3m20s ago"},
      {"past 1h0m5s",
       {{"user_email", "a@b.c"}, {"exp", now - 3605}},
       "token expired: token for a@b.c expired 1h0m5s ago"},
      {"past 1h2m5s",
       {{"user_email", "a@b.c"}, {"exp", now - 3725}},
       "token expired: token for a@b.c expired 1h2m5s ago"},
      {"fractional past",
       {{"user_email", "a@b.c"}, {"exp", now - 19.5}},
       "token expired: token for a@b.c expired 20s ago"},
      {"no user_email", {{"exp", now + 10}}, "can't find claim for user_email"},
      {"user_email not a string", {{"user_email", 7}}, "can't find claim for user_email"},
  };
  for (const auto& c : cases) {
    const auto got = ValidateClientToken(Token(c.claims), kNow);
    EXPECT_EQ(got.error.has_value(), c.error.has_value()) << c.name;
    // Messages are compared only when both sides have an error; the line above already reports a
    // mismatch in whether one exists.
    if (c.error && got.error) {
      EXPECT_EQ(got.error->Message(), *c.error) << c.name;
    }
    // Every case holds at least one claim, so even failing cases must hand back what was decoded.
    EXPECT_FALSE(got.claims.empty()) << c.name;  // claims come back even with an error
    // The e-mail is checked only where the claim is a string; for 7 or a missing claim it is not.
    if (c.claims.value("user_email", nlohmann::json()).is_string()) {
      EXPECT_EQ(got.email, "a@b.c") << c.name;
    }
  }
}

TEST(ValidateClientToken, UndecodableTokens) {
  // A token needs three dot-separated segments; two fail in the decoder and leave the claims
  // empty.
  const auto two_segments = ValidateClientToken("abc.def", kNow);
  ASSERT_TRUE(two_segments.error.has_value());
  EXPECT_EQ(two_segments.error->Message(), "couldn't parse token: token contains an invalid number of segments");
  EXPECT_TRUE(two_segments.claims.empty());

  const auto bad_header = ValidateClientToken("bm90IGpzb24.e30.x", kNow);  // header "not json"
  ASSERT_TRUE(bad_header.error.has_value());
  EXPECT_TRUE(bad_header.error->Message().starts_with("couldn't parse token: ")) << bad_header.error->Message();

  // A header that is fine with a payload that is not: claims empty, so no e-mail.
  const auto bad_payload = ValidateClientToken("eyJhbGciOiJub25lIn0.bm90IGpzb24.", kNow);
  ASSERT_TRUE(bad_payload.error.has_value());
  // The unreadable payload is not reported as a parse error: it yields no claims, so the failure
  // surfaces as the missing e-mail.
  EXPECT_EQ(bad_payload.error->Message(), "can't find claim for user_email");
  EXPECT_TRUE(bad_payload.claims.empty());
}

// With no file written, the missing-file text must carry the full path built from the temporary
// home.
TEST_F(TempHome, MissingFileNamesThePath) {
  const auto check = Check();
  EXPECT_FALSE(check.valid);
  ASSERT_TRUE(check.error.has_value());
  EXPECT_EQ(check.error->Message(), "could not get client token: please login first (no token found in " +
                                        (home_ / ".quorvel" / "client_token").string() + ")");
}

TEST_F(TempHome, TrailingLineFeedsGoCarriageReturnsStay) {
  const std::string token = Token({{"user_email", "a@b.c"}, {"exp", 1'800'000'100}});
  // Both trailing line feeds are stripped, so the stored value equals the token exactly and
  // validates against an "exp" 100 seconds after kNow.
  WriteToken(token + "\n\n");
  EXPECT_EQ(GetClientToken(home_.string()).value(), token);
  auto check = Check();
  EXPECT_TRUE(check.valid) << check.error->Message();
  EXPECT_EQ(check.token, token);
  EXPECT_EQ(check.email, "a@b.c");

  // The carriage return lands in the signature segment, which is not examined.
  WriteToken(token + "sig\r\n");
  // Only the final line feed goes; the carriage return stays as part of the last segment.
  EXPECT_EQ(GetClientToken(home_.string()).value(), token + "sig\r");
  EXPECT_TRUE(Check().valid);
}

TEST_F(TempHome, AnExpiredTokenIsReturnedWithItsError) {
  // 3725 seconds before kNow is 1 hour, 2 minutes and 5 seconds, hence "1h2m5s" in the message.
  const std::string token = Token({{"user_email", "a@b.c"}, {"exp", 1'800'000'000 - 3725}});
  WriteToken(token);
  const auto check = Check();
  EXPECT_FALSE(check.valid);
  // An expired token is still returned with its e-mail, so the caller can show whose token lapsed.
  EXPECT_EQ(check.token, token);
  EXPECT_EQ(check.email, "a@b.c");
  EXPECT_EQ(check.error->Message(), "token expired: token for a@b.c expired 1h2m5s ago");
}

TEST_F(TempHome, ReadFailuresAndLookupFailuresAreReported) {
  // A directory at the token path makes the read fail rather than the open, giving the "read
  // <path>: is a directory" form.
  std::filesystem::create_directories(home_ / ".quorvel" / "client_token");  // a directory, not a file
  const auto unreadable = Check();
  EXPECT_FALSE(unreadable.valid);
  EXPECT_EQ(unreadable.error->Message(),
            "could not get client token: read " + ClientTokenFile(home_.string()) + ": is a directory");

  const auto no_user =
      ValidateAndReturnClientToken([]() -> Result<std::string> { return Fail("user: unknown userid 7"); }, kNow);
  EXPECT_FALSE(no_user.valid);
  EXPECT_EQ(no_user.error->Message(),
            "could not get currently logged in operating system user: user: unknown userid 7");
}

TEST(CurrentUserHomeDir, ComesFromTheUserDatabaseNotTheEnvironment) {
  // The expected home comes from the password entry, read before HOME is changed.
  const passwd* entry = ::getpwuid(::getuid());
  ASSERT_NE(entry, nullptr);
  const auto home = [] {
    // HOME points elsewhere only inside this lambda; ScopedEnv restores it on return, so a match
    // with pw_dir shows the environment was ignored.
    test::ScopedEnv env("HOME", "/nonexistent-home-for-test");
    return CurrentUserHomeDir();
  }();
  ASSERT_TRUE(home.has_value()) << home.error().Message();
  EXPECT_EQ(*home, entry->pw_dir);
}

}  // namespace
}  // namespace quorvel::cloud
