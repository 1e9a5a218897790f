/*
 * Table tests for CheckHost, CheckText and CheckArgument, with their exact error messages, and for
 * the output of PercentEncode and URLHost.
 */
#include "internal/launch/clients/safetext/safetext.h"

#include <gtest/gtest.h>

#include <string>

namespace quorvel::launch::clients::safetext {
namespace {

// Only plain names, a name with a trailing dot and bare address literals pass. Bracketed or zoned
// addresses, ports, paths, shell characters, control bytes, non-ASCII and a 64-byte label are
// refused.
TEST(CheckHost, HostNamesAndAddressLiteralsOnly) {
  const struct {
    std::string host;
    bool valid;
  } cases[] = {
      {"db-prod", true},
      {"db_prod.internal.example", true},
      {"fqdn.example.", true},
      {"10.0.0.7", true},
      {"::1", true},
      {"2001:db8::1", true},
      {"", false},
      {"-oProxyCommand=x", false},
      {"a.-b", false},
      {"a..b", false},
      {".a", false},
      {"evil.example:5432/x?socketFactory=y", false},
      {"a b", false},
      {"a|b", false},
      {"a;b", false},
      {"a@b", false},
      {"a/b", false},
      {"a#b", false},
      {"[::1]", false},
      {"fe80::1%eth0", false},
      {std::string("a\0b", 3), false},
      {"a\nb", false},
      {"h\xc3\xa9te", false},
      {std::string(64, 'a'), false},
  };
  for (const auto& c : cases) EXPECT_EQ(CheckHost(c.host).has_value(), c.valid) << c.host;
}

TEST(CheckText, RefusesControlsAndBrokenUTF8) {
  const struct {
    std::string value;
    // A null pointer means the value must be accepted; otherwise the whole message is compared,
    // including how the value is quoted.
    const char* error;  // nullptr: accepted
  } cases[] = {
      {"my db; drop | x & y # z @ 'q' \"d\" /p?", nullptr},
      {"caf\xc3\xa9 \xf0\x9f\x94\x91", nullptr},
      {std::string("a\0b", 3), R"(invalid name "a\x00b": contains a NUL byte)"},
      {"a\nb", R"(invalid name "a\nb": contains a control character)"},
      {"a\x7f", R"(invalid name "a\x7f": contains a control character)"},
      {"a\xc2\x85", R"(invalid name "a\x85": contains a control character)"},
      {"caf\xe9", R"(invalid name "caf\xe9": not UTF-8)"},
      {"\xed\xa0\x80", R"(invalid name "\xed\xa0\x80": not UTF-8)"},          // surrogate
      {"\xf0\x82\x82\xac", R"(invalid name "\xf0\x82\x82\xac": not UTF-8)"},  // overlong
      {"\xf4\x90\x80\x80", R"(invalid name "\xf4\x90\x80\x80": not UTF-8)"},  // above U+10FFFF
      {"cut \xe2\x82", R"(invalid name "cut \xe2\x82": not UTF-8)"},
      {"\xe2\x80\xa8", nullptr},  // U+2028 is text, not a control
      {"\xef\xbf\xbe", R"(invalid name "\ufffe": contains a non-character)"},
  };
  for (const auto& c : cases) {
    auto checked = CheckText("name", c.value);
    if (c.error == nullptr) {
      // The streamed message is built only when the expectation fails, so error() is read only
      // from a refused result.
      EXPECT_TRUE(checked.has_value()) << c.value << ": " << checked.error().Message();
    } else {
      ASSERT_FALSE(checked.has_value()) << c.value;
      EXPECT_EQ(checked.error().Message(), c.error);
    }
  }
  // A leading "-" is refused for an argument, while a "-" inside the value is fine.
  EXPECT_FALSE(CheckArgument("name", "--run-python=x").has_value());
  EXPECT_TRUE(CheckArgument("name", "db-1").has_value());
}

TEST(PercentEncode, KeepsOnlyUnreservedCharacters) {
  EXPECT_EQ(PercentEncode("a-b.c_d~e"), "a-b.c_d~e");
  // Every byte outside the unreserved set is encoded, so "?", "=", "&" and "#" cannot start new
  // URL parts.
  EXPECT_EQ(PercentEncode("x?socketFactory=y&z#/ @;'\""), "x%3FsocketFactory%3Dy%26z%23%2F%20%40%3B%27%22");
  // The explicit length keeps the NUL byte, which is encoded like any other byte.
  EXPECT_EQ(PercentEncode(std::string("\0\xff", 2)), "%00%FF");
  EXPECT_EQ(URLHost("::1"), "[::1]");
  EXPECT_EQ(URLHost("db"), "db");
}

}  // namespace
}  // namespace quorvel::launch::clients::safetext
