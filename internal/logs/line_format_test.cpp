/*
 * Checks the pure formatting helpers directly: the local timestamp under several time zones, the
 * shortened caller, and the fields JSON for escaping, key order, raw JSON and invalid UTF-8.
 */
#include "internal/logs/line_format.h"

#include <gtest/gtest.h>

#include <string>

#include "lib/testsupport/scoped_env.h"

namespace quorvel::logs {
namespace {

using ::quorvel::test::ScopedTimeZone;

TEST(LineFormatTest, Rfc3339LocalUsesZoneOffsetAndZForUtc) {
  // 2025-05-07T10:00:00.750Z: the fraction is cut, not rounded.
  auto when = std::chrono::system_clock::time_point(std::chrono::milliseconds(1746612000750));
  struct Case {
    const char* zone;
    const char* expected;
  } cases[] = {
      {"UTC0", "2025-05-07T10:00:00Z"},
      {"IST-5:30", "2025-05-07T15:30:00+05:30"},
      {"EST5", "2025-05-07T05:00:00-05:00"},
  };
  for (const Case& c : cases) {
    // Sets the POSIX TZ for this scope. POSIX offsets are inverted, so "IST-5:30" is UTC+5:30 and
    // "EST5" is UTC-5.
    ScopedTimeZone zone(c.zone);
    EXPECT_EQ(Rfc3339Local(when), c.expected) << c.zone;
  }
}

TEST(LineFormatTest, ShortCallerKeepsLastDirectoryAndFile) {
  auto at = std::source_location::current();
  EXPECT_EQ(ShortCaller(at), "logs/line_format_test.cpp:" + std::to_string(at.line()));
}

TEST(LineFormatTest, FieldsKeepOrderEscapeAndSurviveInvalidUtf8) {
  // The name value is cut inside a multi-byte UTF-8 sequence. Dump replaces the broken tail with
  // U+FFFD instead of losing the line.
  Fields fields = {String("service", "db \"prod\"\t1"), String("name", std::string("cut\xe2\x82", 5)),
                   Json("response", R"({"ok":true})"), Json("raw", "not json")};
  EXPECT_EQ(FieldsJson(fields), R"({"service":"db \"prod\"\t1","name":"cut)"
                                "\xef\xbf\xbd"
                                R"(","response":{"ok":true},"raw":"not json"})");
  // No fields yields an empty string, not "{}".
  EXPECT_EQ(FieldsJson({}), "");
}

}  // namespace
}  // namespace quorvel::logs
