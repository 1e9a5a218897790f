/*
 * Checks CutLabel at its default width of 64 characters against fixed cases. It also checks that
 * every result is valid UTF-8, so a cut never lands inside a multi-byte character.
 */
#include "fallback/labels.h"

#include <gtest/gtest.h>

#include "lib/text/utf8.h"

namespace quorvel::fallback {
namespace {

TEST(CutLabel, LongLabelsEndInAnEllipsisBetweenCharacters) {
  const std::string sixtyFour(64, 'a');
  struct Case {
    const char* label;
    std::string given;
    std::string expected;
  };
  const Case cases[] = {
      {"short", "db-prod", "db-prod"},
      {"empty", "", ""},
      {"exactly the width", sixtyFour, sixtyFour},
      {"one more", sixtyFour + "b", std::string(63, 'a') + "…"},
      {"many bytes, few characters", std::string(60, 'a') + "éééé", std::string(60, 'a') + "éééé"},
      {"two-byte characters", std::string(200, 'x').replace(0, 200, 100, 'y') + "ééééééééé",
       std::string(63, 'y') + "…"},
      {"cut after a character, not inside it", std::string(62, 'a') + "日本語", std::string(62, 'a') + "日…"},
      {"an escaped underscore is not split", std::string(62, 'a') + "__bc", std::string(62, 'a') + "…"},
      {"a pair before the cut stays", std::string(61, 'a') + "__bcd", std::string(61, 'a') + "__…"},
  };
  for (const Case& c : cases) {
    const std::string cut = CutLabel(c.given);
    EXPECT_EQ(cut, c.expected) << c.label;
    EXPECT_TRUE(text::IsValidUtf8(cut)) << c.label;
  }
  // 5000 one-byte characters give 63 bytes plus the ellipsis's bytes.
  EXPECT_EQ(CutLabel(std::string(5000, 'n')).size(), 63u + std::string("…").size());
}

}  // namespace
}  // namespace quorvel::fallback
