#include "lib/lenientjson/lenient_json.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <functional>
#include <string>

namespace quorvel::lenientjson {
namespace {

using nlohmann::ordered_json;

TEST(LenientJsonTest, RulesTable) {
  // Two field names that differ only in case show the precedence: exact first, then the first fold.
  constexpr std::array<std::string_view, 3> kNames{"org_subdomain", "Token", "token"};
  struct KeyCase {
    const char* key;
    std::optional<std::size_t> field;
  };
  for (const KeyCase& c : {
           KeyCase{"org_subdomain", 0},
           KeyCase{"ORG_SUBDOMAIN", 0},
           KeyCase{"Token", 1},
           KeyCase{"token", 2},
           KeyCase{"TOKEN", 1},
           KeyCase{"tOkEn", 1},
           KeyCase{"org_\xc5\xbfubdomain", 0},  // long s folds onto s
           KeyCase{"To\xe2\x84\xaa"
                   "en",
                   1},                             // Kelvin sign folds onto k
           KeyCase{"org_subdoma\xc4\xb0n", 0},     // dotted capital I folds onto i
           KeyCase{"tok\xc3\xa9n", std::nullopt},  // other letters do not fold
           KeyCase{"tokens", std::nullopt},
           KeyCase{"toke", std::nullopt},
           KeyCase{"", std::nullopt},
           KeyCase{"org-subdomain", std::nullopt},
       }) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(MatchKey(kNames, c.key), c.field);
  }

  // Readers: null keeps the field's value; other kinds and out-of-range integers fail.
  struct ValueCase {
    const char* json;
    std::function<Status(const ordered_json&, std::string&)> read;
    std::string want;  // the field afterwards, or the error
  };
  const auto text = [](const ordered_json& v, std::string& out) { return Read(v, out); };
  const auto boolean = [](const ordered_json& v, std::string& out) {
    bool b = true;
    auto s = Read(v, b);
    out = b ? "true" : "false";
    return s;
  };
  const auto u32 = [](const ordered_json& v, std::string& out) {
    std::uint32_t n = 7;
    auto s = Read(v, n);
    out = std::to_string(n);
    return s;
  };
  const auto i64 = [](const ordered_json& v, std::string& out) {
    std::int64_t n = 7;
    auto s = Read(v, n);
    out = std::to_string(n);
    return s;
  };
  for (const ValueCase& c : {
           ValueCase{R"("acme")", text, "acme"},
           ValueCase{"null", text, "kept"},
           ValueCase{"5", text, "cannot read 5 as text"},
           ValueCase{R"({"a":1})", text, "cannot read an object as text"},
           ValueCase{"false", boolean, "false"},
           ValueCase{"null", boolean, "true"},
           ValueCase{R"("true")", boolean, "cannot read a string as a boolean"},
           ValueCase{"4294967295", u32, "4294967295"},
           ValueCase{"null", u32, "7"},
           ValueCase{"4294967296", u32, "cannot read 4294967296 as an unsigned 32-bit integer"},
           ValueCase{"-1", u32, "cannot read -1 as an unsigned 32-bit integer"},
           ValueCase{"22.0", u32, "cannot read 22.0 as an unsigned 32-bit integer"},
           ValueCase{"-9223372036854775808", i64, "-9223372036854775808"},
           ValueCase{"9223372036854775808", i64, "cannot read 9223372036854775808 as a signed 64-bit integer"},
           ValueCase{"1e3", i64, "cannot read 1000.0 as a signed 64-bit integer"},
       }) {
    SCOPED_TRACE(c.json);
    std::string field = "kept";
    auto status = c.read(ordered_json::parse(c.json), field);
    EXPECT_EQ(status ? field : status.error().Message(), c.want);
  }

  // Invalid UTF-8 is repaired byte by byte; valid text is left alone.
  struct Utf8Case {
    std::string in, out;
  };
  const std::string fffd = "\xef\xbf\xbd";
  for (const Utf8Case& c : {
           Utf8Case{"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80"},
           Utf8Case{"caf\xe9", "caf" + fffd},                        // Latin-1
           Utf8Case{"\xc0\xaf", fffd + fffd},                        // overlong
           Utf8Case{"\xed\xa0\x80", fffd + fffd + fffd},             // surrogate
           Utf8Case{"\xf4\x90\x80\x80", fffd + fffd + fffd + fffd},  // above U+10FFFF
           Utf8Case{"\xe2\x82", fffd + fffd},                        // cut short
           Utf8Case{std::string("a\0b", 3), std::string("a\0b", 3)},
       }) {
    EXPECT_EQ(RepairUtf8(c.in), c.out);
  }
}

}  // namespace
}  // namespace quorvel::lenientjson
