#include "lib/text/excerpt.h"

#include <gtest/gtest.h>

namespace quorvel::text {
namespace {

TEST(ExcerptTest, CutsLongTextAtACharacterBoundaryAndGivesTheLength) {
  EXPECT_EQ(Excerpt("short"), "short");
  EXPECT_EQ(Excerpt(std::string(200, 'a')), std::string(200, 'a'));
  EXPECT_EQ(Excerpt(std::string(1'000'000, '7')), std::string(200, '7') + "\xE2\x80\xA6 (1000000 bytes)");
  // "€" is three bytes: a bound inside it keeps none of it.
  EXPECT_EQ(Excerpt("ab\xE2\x82\xAC", 3), "ab\xE2\x80\xA6 (5 bytes)");
  EXPECT_EQ(Excerpt("ab\xE2\x82\xAC"
                    "c",
                    5),
            "ab\xE2\x82\xAC\xE2\x80\xA6 (6 bytes)");
  // Bytes that are not UTF-8 are cut where the bound falls.
  EXPECT_EQ(Excerpt(std::string(10, '\x80'), 4), std::string(1, '\x80') + "\xE2\x80\xA6 (10 bytes)");
}

}  // namespace
}  // namespace quorvel::text
