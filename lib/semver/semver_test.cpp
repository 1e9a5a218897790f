/*
 * Tests Parse and the ordering of versions through the public interface only. A table of pairs is
 * checked in both directions, which also checks that swapping the operands reverses the result. A
 * list of bad inputs must each fail with the malformed prefix, and a long input checks that the
 * error text stays short.
 */
#include "lib/semver/semver.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "lib/testsupport/status_matchers.h"

namespace quorvel::semver {
namespace {

using quorvel::test::ErrorIs;
using quorvel::test::IsOk;
using ::testing::StartsWith;

// Reports a parse failure as a test failure and returns equal, so the table loop runs on through
// the remaining cases.
std::strong_ordering Compare(std::string_view a, std::string_view b) {
  auto left = Parse(a);
  auto right = Parse(b);
  EXPECT_THAT(left, IsOk()) << a;
  EXPECT_THAT(right, IsOk()) << b;
  if (!left || !right) return std::strong_ordering::equal;
  return *left <=> *right;
}

TEST(SemverTest, ComparesAsDocumented) {
  struct Case {
    std::string_view a, b;
    std::strong_ordering want;
  };
  const Case cases[] = {
      {"1.0.0", "1.0.0", std::strong_ordering::equal},
      {"1.0", "1.0.0", std::strong_ordering::equal},
      {"1", "1.0.0.0", std::strong_ordering::equal},
      {"v1.2.3", "1.2.3", std::strong_ordering::equal},
      {"1.0.0+build.5", "1.0.0", std::strong_ordering::equal},
      {"1.0.0", "1.0.1", std::strong_ordering::less},
      {"1.0.10", "1.0.9", std::strong_ordering::greater},  // numbers, not text
      {"1.10", "1.9.9", std::strong_ordering::greater},
      {"2", "1.99.99", std::strong_ordering::greater},
      {"1.01", "1.1", std::strong_ordering::equal},
      {"1.0.0rc1", "1.0.0", std::strong_ordering::less},
      {"1.0.0-beta", "1.0.0", std::strong_ordering::less},
      {"1.0.0beta", "1.0.0alpha", std::strong_ordering::greater},
      {"1.0.0rc.2", "1.0.0rc.10", std::strong_ordering::less},
      {"1.0.0rc", "1.0.0rc.1", std::strong_ordering::less},
      {"1.0rc1", "0.9.9", std::strong_ordering::greater},
      {"99999999999999999999999.0", "99999999999999999999998.9", std::strong_ordering::greater},  // no overflow
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Compare(c.a, c.b), c.want) << c.a << " vs " << c.b;
    // 0 <=> (want <=> 0) reverses the expected order: less becomes greater and equal stays equal.
    EXPECT_EQ(Compare(c.b, c.a), 0 <=> (c.want <=> 0)) << c.b << " vs " << c.a;
  }
}

TEST(SemverTest, RejectsWhatIsNotAVersion) {
  for (std::string_view text : {"", "v", "V1.0", "1.", ".1", "1..0", "1.0.x", " 1.0", "1.0 ", "1.0.0-", "1.0.0-1",
                                "1.0.0+", "1.0.0+a..b", "1.0.0rc..1", "<html>404</html>", "-1.0", "1.0.0_a"}) {
    EXPECT_THAT(Parse(text), ErrorIs(StartsWith("malformed version: "))) << "'" << text << "'";
  }
}

TEST(SemverTest, ErrorTextOfLongInputIsShortened) {
  // A thousand "x" characters fail at the first number, and the message shows only 64 of them.
  auto parsed = Parse(std::string(1000, 'x'));
  ASSERT_FALSE(parsed.has_value());
  EXPECT_LT(parsed.error().Message().size(), 100u);
}

}  // namespace
}  // namespace quorvel::semver
