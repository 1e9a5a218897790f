#include "internal/cloud/api_url.h"

#include <gtest/gtest.h>

#include "lib/testsupport/scoped_env.h"

namespace quorvel::cloud {
namespace {

TEST(APIURL, IsTheVariableWhenSetAndNotEmpty) {
  const std::string fallback = DefaultAPIURL();
  EXPECT_TRUE(fallback.starts_with("https://")) << fallback;
  EXPECT_TRUE(fallback.ends_with("/api/v1")) << fallback;

  EXPECT_EQ(APIURLFrom(nullptr), fallback);
  EXPECT_EQ(APIURLFrom(""), fallback);
  EXPECT_EQ(APIURLFrom("http://127.0.0.1:9/api/v1"), "http://127.0.0.1:9/api/v1");

  // The environment itself, once: this test binary has no threads of its own yet.
  test::ScopedEnv env("QUORVEL_API", "");
  EXPECT_EQ(APIURL(), fallback);
  env.Set("QUORVEL_API", "http://x/y");
  EXPECT_EQ(APIURL(), "http://x/y");
  env.Set("QUORVEL_API", std::nullopt);
  EXPECT_EQ(APIURL(), fallback);
}

}  // namespace
}  // namespace quorvel::cloud
