/*
 * Tests the decoder on well-formed sequences and on each kind that is rejected, the repair's one
 * replacement per bad byte, and JSON quoting with and without the short backspace and form feed
 * option.
 */
#include <gtest/gtest.h>

#include <string>

#include "lib/text/json_quote.h"
#include "lib/text/utf8.h"

namespace quorvel::text {
namespace {

struct Utf8Case {
  std::string bytes;
  char32_t code;
  std::size_t length;  // 0: not well formed
};

TEST(Utf8Test, DecodesWellFormedSequencesOnly) {
  const Utf8Case cases[] = {
      {"A", U'A', 1},
      {std::string(1, '\0'), 0, 1},
      {"\xC3\xA4", U'\u00E4', 2},
      {"\xE2\x82\xAC", U'\u20AC', 3},
      {"\xF0\x9F\x98\x80", U'\U0001F600', 4},
      {"\xF4\x8F\xBF\xBF", U'\U0010FFFF', 4},
      {"\xC0\xAF", 0, 0},          // overlong "/"
      {"\xC1\xBF", 0, 0},          // overlong
      {"\xE0\x80\xAF", 0, 0},      // overlong three-byte
      {"\xF0\x8F\xBF\xBF", 0, 0},  // overlong four-byte
      {"\xED\xA0\x80", 0, 0},      // surrogate U+D800
      {"\xF4\x90\x80\x80", 0, 0},  // above U+10FFFF
      {"\xF5\x80\x80\x80", 0, 0},  // lead byte never used
      {"\x80", 0, 0},              // stray continuation
      {"\xE2\x82", 0, 0},          // cut short at the end
      {"\xE2\x28\xA1", 0, 0},      // continuation missing in the middle
  };
  for (const Utf8Case& c : cases) {
    const Utf8Char got = DecodeUtf8(c.bytes, 0);
    // PrintToString puts the input bytes in the failure message, since these rows have no label.
    EXPECT_EQ(got.length, c.length) << testing::PrintToString(c.bytes);
    if (c.length != 0) {
      EXPECT_EQ(static_cast<std::uint32_t>(got.code), static_cast<std::uint32_t>(c.code));
    }
    // The validity check must agree with the decoder on every row.
    EXPECT_EQ(IsValidUtf8(c.bytes), c.length != 0);
  }
}

TEST(Utf8Test, DecodesAtAnOffsetWithoutReadingPastTheEnd) {
  const std::string text = "a\xC3\xA4\xE2";
  // Offset 1 starts the two-byte letter. Offset 3 is a lead byte with nothing after it, so the
  // length check alone rejects it.
  EXPECT_EQ(DecodeUtf8(text, 1).length, 2u);
  EXPECT_EQ(DecodeUtf8(text, 3).length, 0u);
}

TEST(Utf8Test, RepairReplacesEachBadByteAndKeepsTheRest) {
  EXPECT_EQ(RepairUtf8("ok \xC3\xA4"), "ok \xC3\xA4");
  EXPECT_EQ(RepairUtf8("a\xFF"
                       "b"),
            "a\xEF\xBF\xBD"
            "b");
  // A cut sequence: each of its bytes is one replacement.
  EXPECT_EQ(RepairUtf8("\xE2\x82"), "\xEF\xBF\xBD\xEF\xBF\xBD");
  EXPECT_EQ(RepairUtf8(""), "");
}

TEST(JsonQuoteTest, EscapesForWebUse) {
  const std::pair<std::string, std::string> cases[] = {
      {"acme", R"("acme")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"<script>&", R"("\u003cscript\u003e\u0026")"},
      {"line\nfeed\r\ttab", R"("line\nfeed\r\ttab")"},
      {std::string("nul\0", 4), R"("nul\u0000")"},
      {"\x1f\x7f", "\"\\u001f\x7f\""},
      {"\b\f", R"("\u0008\u000c")"},
      {"\xE2\x80\xA8\xE2\x80\xA9", R"("\u2028\u2029")"},
      {"caf\xC3\xA9 \xF0\x9F\x98\x80", "\"caf\xC3\xA9 \xF0\x9F\x98\x80\""},
      {"bad\xFF\xC0", R"("bad\ufffd\ufffd")"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(JsonQuote(in), want) << testing::PrintToString(in);
}

TEST(JsonQuoteTest, ShortBackspaceAndFormFeedOnRequest) {
  EXPECT_EQ(JsonQuote("\b\f<", {.short_backspace_and_form_feed = true}), R"("\b\f\u003c")");
  std::string out = "x=";
  // With the default options, the literal is appended after what out already holds.
  AppendJsonQuoted(out, "y");
  EXPECT_EQ(out, R"(x="y")");
}

}  // namespace
}  // namespace quorvel::text
