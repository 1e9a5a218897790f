/*
 * Checks the plain log's line layout and escaping by pointing its output at an in-memory stream,
 * printing, then reading back what was written. Each test restores standard error before closing
 * the stream, so the log no longer holds it, and reads the buffer only after fclose, when the
 * stream has stored its final contents and size.
 */
#include "lib/plainlog/plainlog.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <string>

namespace quorvel::plainlog {
namespace {

TEST(PlainLogTest, PrefixesDateAndTimeAndEndsLine) {
  char* buffer = nullptr;
  size_t size = 0;
  std::FILE* memory = open_memstream(&buffer, &size);
  SetOutputForTesting(memory);
  // A formatted message gains the closing line feed, while a message that already ends in one must
  // not get a second.
  Printf("received action {}", "refresh");
  Print("already ended\n");
  SetOutputForTesting(nullptr);
  std::fclose(memory);
  std::string text(buffer, size);
  std::free(buffer);

  // regex_match must cover the whole text, so exactly these two prefixed lines may appear.
  std::regex layout(R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} received action refresh\n)"
                    R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} already ended\n)");
  EXPECT_TRUE(std::regex_match(text, layout)) << text;
}

TEST(PlainLogTest, OutsideTextCannotForgeLinesOrSteerTheTerminal) {
  char* buffer = nullptr;
  size_t size = 0;
  std::FILE* memory = open_memstream(&buffer, &size);
  SetOutputForTesting(memory);
  // The argument carries a line feed, a forged prefix and other control characters, as outside
  // text might.
  Printf("received action {}", "refresh\n2030/01/01 00:00:00 received action forged\r\x1b[2K");
  SetOutputForTesting(nullptr);
  std::fclose(memory);
  std::string text(buffer, size);
  std::free(buffer);

  // The only line feed left is the one Print adds at the end; the embedded ones come back as
  // escapes.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
  EXPECT_TRUE(text.ends_with(" received action refresh\\n2030/01/01 00:00:00 received action forged\\r\\x1b[2K\n"))
      << text;
}

TEST(EscapeTest, ControlCharactersAndBrokenUTF8) {
  const struct {
    std::string in;
    std::string out;
  } cases[] = {
      {"plain text, 'quotes' and \\ backslash", "plain text, 'quotes' and \\ backslash"},
      {"line\nfeed", "line\\nfeed"},
      {"tab\tand\rreturn", "tab\\tand\\rreturn"},
      {std::string("nul\0byte", 8), "nul\\x00byte"},
      {"\x1b[31mred\x7f", "\\x1b[31mred\\x7f"},
      {"C1 \xc2\x9b CSI, \xc2\x85 NEL", "C1 \\u009b CSI, \\u0085 NEL"},
      {"UTF-8 stays: \xc3\xa9 \xe2\x82\xac \xf0\x9f\x94\x91 \xc2\xa0",
       "UTF-8 stays: \xc3\xa9 \xe2\x82\xac \xf0\x9f\x94\x91 \xc2\xa0"},
      {"latin-1 \xe9t\xe9", "latin-1 \\xe9t\\xe9"},
      {"cut \xe2\x82", "cut \\xe2\\x82"},
      {"overlong \xc0\xaf, surrogate \xed\xa0\x80", "overlong \\xc0\\xaf, surrogate \\xed\\xa0\\x80"},
  };
  // The input is printed on failure so a mismatch names its case.
  for (const auto& c : cases) EXPECT_EQ(Escape(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace quorvel::plainlog
