/*
 * Checks ASCII case folding, lowering, trimming and splitting, including empty inputs and
 * non-ASCII letters, which are compared byte for byte.
 */
#include "lib/text/text.h"

#include <gtest/gtest.h>

namespace quorvel::text {
namespace {

TEST(TextTest, EqualFoldIgnoresAsciiCaseOnly) {
  EXPECT_TRUE(EqualFold("OrgSubdomain", "orgsubdomain"));
  EXPECT_TRUE(EqualFold("", ""));
  EXPECT_FALSE(EqualFold("token", "tokens"));
  EXPECT_FALSE(EqualFold("\xc3\x84", "\xc3\xa4"));  // Ä and ä are not folded
  EXPECT_EQ(ToLower("Quorvel-1.0"), "quorvel-1.0");
}

TEST(TextTest, TrimAndSplit) {
  EXPECT_EQ(TrimSpace(" \t1.0.0_a5bec49\r\n"), "1.0.0_a5bec49");
  EXPECT_EQ(TrimSpace(" \n "), "");
  EXPECT_EQ(Split("1.0.0-a5bec49", '-'), (std::vector<std::string_view>{"1.0.0", "a5bec49"}));
  EXPECT_EQ(Split("a--b", '-'), (std::vector<std::string_view>{"a", "", "b"}));
  // Empty text gives one empty piece, not an empty vector.
  EXPECT_EQ(Split("", '.'), (std::vector<std::string_view>{""}));
}

}  // namespace
}  // namespace quorvel::text
