/*
 * Checks DisplayName against a table of names and expected outputs, then checks the length cut at
 * the default bound and at explicit bounds. Expected strings join kReplacementCharacter to
 * literals, so each case shows which positions of the name turn into U+FFFD.
 */
#include "lib/text/display_name.h"

#include <gtest/gtest.h>

#include <string>

#include "lib/text/utf8.h"

namespace quorvel::text {
namespace {

TEST(DisplayNameTest, ShowsNamesSafely) {
  // A std::string copy of the three-byte replacement character, so that cases can build
  // expectations with +.
  const std::string fffd(kReplacementCharacter);
  struct Case {
    std::string what;
    std::string name;
    std::string want;
  };
  const Case cases[] = {
      {"plain names pass", "gen-database-1", "gen-database-1"},
      {"letters beyond ASCII and emoji pass", "Zürich \xF0\x9F\x9A\x80 東京", "Zürich \xF0\x9F\x9A\x80 東京"},
      {"inner spaces pass", "my db", "my db"},
      {"the empty name stays empty", "", ""},
      {"newline, tab and carriage return", "a\nb\tc\rd", "a" + fffd + "b" + fffd + "c" + fffd + "d"},
      {"BEL, ESC, DEL", "x\x07y\x1b[31mz\x7f", "x" + fffd + "y" + fffd + "[31mz" + fffd},
      {"C1 controls",
       "a\xC2\x85"
       "b\xC2\x9B",
       "a" + fffd + "b" + fffd},
      {"NUL", std::string("a\0b", 3), "a" + fffd + "b"},
      {"right-to-left override", "\xE2\x80\xAEgnp.exe-dorp", fffd + "gnp.exe-dorp"},
      {"embeddings, isolates and marks",
       "\xE2\x80\xAA"
       "a\xE2\x81\xA6"
       "b\xE2\x80\x8F"
       "c\xD8\x9C",
       fffd + "a" + fffd + "b" + fffd + "c" + fffd},
      {"zero-width characters inside a name", "pay\xE2\x80\x8Bpal\xEF\xBB\xBF", "pay" + fffd + "pal" + fffd},
      {"only zero-width spaces", "\xE2\x80\x8B\xE2\x80\x8B", fffd + fffd},
      {"only blanks show each blank", "  \xE3\x80\x80", "\xE2\x90\xA3\xE2\x90\xA3\xE2\x90\xA3"},
      {"bytes that are not UTF-8", "db\xFF\xC3", "db" + fffd + fffd},
      {"line separator",
       "a\xE2\x80\xA8"
       "b",
       "a" + fffd + "b"},
  };
  // The case's label goes into the failure message, so a failing row names itself.
  for (const Case& c : cases) EXPECT_EQ(DisplayName(c.name), c.want) << c.what;
}

TEST(DisplayNameTest, CutsLongNamesAtACharacter) {
  const std::string ellipsis = "\xE2\x80\xA6";
  EXPECT_EQ(DisplayName(std::string(64, 'a')), std::string(64, 'a'));
  // 65 characters exceed the bound of 64: the first 63 are kept, and the ellipsis is the 64th.
  EXPECT_EQ(DisplayName(std::string(65, 'a')), std::string(63, 'a') + ellipsis);
  // Decoding stops after 65 characters, so 100000 gives the same result as 65.
  EXPECT_EQ(DisplayName(std::string(100000, 'a')), std::string(63, 'a') + ellipsis);
  // Characters, not bytes: 64 two- and three-byte letters are whole, and a cut never splits one.
  std::string umlauts;
  for (int i = 0; i < 64; ++i) umlauts += "ü";
  EXPECT_EQ(DisplayName(umlauts), umlauts);
  std::string kanji;
  for (int i = 0; i < 70; ++i) kanji += "東";
  // With a bound of 10, the 70 three-byte characters keep 9 whole ones (27 bytes), then the
  // ellipsis.
  const std::string cut = DisplayName(kanji, 10);
  EXPECT_TRUE(IsValidUtf8(cut));
  std::string want;
  for (int i = 0; i < 9; ++i) want += "東";
  EXPECT_EQ(cut, want + ellipsis);
  // A long name of blanks is cut and still shows.
  EXPECT_EQ(DisplayName(std::string(200, ' '), 3), "\xE2\x90\xA3\xE2\x90\xA3" + ellipsis);
  // A bound of 0 keeps nothing and adds no ellipsis.
  EXPECT_EQ(DisplayName("abc", 0), "");
}

}  // namespace
}  // namespace quorvel::text
