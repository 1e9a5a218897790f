/*
 * Tests the codec against the rules in json_codec.h: how keys match fields, what null, missing and
 * repeated keys do, that private key parts are never read or written, which shapes fail a decode,
 * the size budget, long tokens, RFC 3339 times and the exact bytes written. Repeated and Tags
 * build the large bodies for the budget tests. FailedAt pulls the list index out of an error, so
 * those tests can check that decoding stopped near the budget and not at the end of the list.
 */
#include "internal/service/json_codec.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

#include "internal/service/rfc3339.h"

namespace quorvel::service {
namespace {

using namespace std::chrono_literals;

// A Time at UTC midnight of the civil date y-m-d, plus since_midnight; At(2026, 3, 4, 3h + 6min +
// 7s) is 2026-03-04T03:06:07Z.
Time At(int y, unsigned m, unsigned d, std::chrono::nanoseconds since_midnight = {}) {
  return Time(std::chrono::sys_days(std::chrono::year(y) / m / d)) + since_midnight;
}

TEST(DecodeJson, KeysMatchExactlyThenInAnyLetterCaseAndUnknownOnesAreIgnored) {
  // Each key here differs from its table name only in letter case, so each matches by the second
  // rule. "unknown" and its nested object are skipped whole, a null tag value becomes an empty
  // text, and the integer latitude 1 is read into a float.
  const auto s = DecodeJson<Service>(
      R"({"NAME":"db","Type":"database","UPSTREAM_PORT":5433,"Upstream_Type":"postgres","unknown":{"deep":[1,2]},
          "TAGS":{"env":"prod","k":null},"public_ips":[{"IP_Address":"192.0.2.1","METADATA":{"Country_Code":"DE","latitude":1}}]})");
  ASSERT_TRUE(s.has_value()) << s.error().Message();
  EXPECT_EQ(s->Name, "db");
  EXPECT_EQ(s->Type, "database");
  EXPECT_EQ(s->UpstreamPort, 5433u);
  EXPECT_EQ(s->UpstreamType, "postgres");
  EXPECT_EQ(s->Tags, (std::map<std::string, std::string>{{"env", "prod"}, {"k", ""}}));
  EXPECT_EQ(s->CountryCode(), "DE");
  EXPECT_EQ(s->PublicIPs.at(0).Metadata.Latitude, 1.0f);

  // With both spellings present the exact one wins.
  EXPECT_EQ(DecodeJson<Service>(R"({"Name":"wrong","name":"right"})")->Name, "right");
}

TEST(DecodeJson, NullAndMissingLeaveZeroValues) {
  // peers[0] is null but still counts as an element, a zero Peer, so the list has two. A null
  // profile leaves the optional unset, and the absent last_updated_at stays at Time{}.
  const auto state = DecodeJson<StateResponse>(
      R"({"device_id":null,"key":null,"peers":[null,{"services":null,"name":"p"}],"managed_routes":null,"profile":null})");
  ASSERT_TRUE(state.has_value()) << state.error().Message();
  EXPECT_EQ(state->DeviceID, "");
  EXPECT_FALSE(state->Key.ExpiresAt.has_value());
  ASSERT_EQ(state->Peers.size(), 2u);
  EXPECT_EQ(state->Peers[1].Name, "p");
  EXPECT_TRUE(state->Peers[1].Services.empty());
  EXPECT_FALSE(state->Profile.has_value());
  EXPECT_EQ(state->LastUpdatedAt, Time{});

  // A key object without expires_at leaves ExpiresAt empty, not set to a zero time.
  const auto no_expiry = DecodeJson<StateResponse>(R"({"key":{"public_key":"pk"}})");
  EXPECT_EQ(no_expiry->Key.PublicKey, "pk");
  EXPECT_FALSE(no_expiry->Key.ExpiresAt.has_value());
}

// A key given twice, the second time maybe in another letter case, sets its field again: a list
// is replaced, not extended, and a later null empties it.
TEST(DecodeJson, AKeyGivenAgainSetsTheFieldAgain) {
  // "Orgs" matches the orgs field by letter case, so its ["c"] replaces ["a","b"] instead of
  // adding to it.
  const auto orgs = DecodeJson<OrgsResponse>(R"({"orgs":["a","b"],"Orgs":["c"]})");
  ASSERT_TRUE(orgs.has_value()) << orgs.error().Message();
  EXPECT_EQ(orgs->Orgs, (std::vector<std::string>{"c"}));
  EXPECT_TRUE(DecodeJson<OrgsResponse>(R"({"orgs":["a"],"orgs":null})")->Orgs.empty());

  // The same holds at every depth: PEERS replaces peers, and inside it Services replaces services,
  // leaving one peer with the single service "w". A managed_routes given as null after a list ends
  // empty.
  const auto state = DecodeJson<StateResponse>(
      R"({"peers":[{"name":"old","services":[{"name":"x"}]}],"PEERS":[{"name":"new","services":[{"name":"y"},{"name":"z"}],"Services":[{"name":"w"}]}],
          "profile":{"name":"n"},"Profile":{"email":"e"},"managed_routes":["10.0.0.0/8"],"managed_routes":null})");
  ASSERT_TRUE(state.has_value()) << state.error().Message();
  ASSERT_EQ(state->Peers.size(), 1u);
  EXPECT_EQ(state->Peers[0].Name, "new");
  ASSERT_EQ(state->Peers[0].Services.size(), 1u);
  EXPECT_EQ(state->Peers[0].Services[0].Name, "w");
  ASSERT_TRUE(state->Profile.has_value());
  EXPECT_EQ(state->Profile->Name, "n");  // objects fill in the same record, as a plain record does
  EXPECT_EQ(state->Profile->Email, "e");
  EXPECT_TRUE(state->ManagedRoutes.empty());
  // A null after the object resets the optional profile to unset.
  EXPECT_FALSE(DecodeJson<StateResponse>(R"({"profile":{"name":"n"},"profile":null})")->Profile.has_value());
}

TEST(DecodeJson, PrivateKeyIsNeverRead) {
  // Both private parts are offered under snake_case and CamelCase names. The decode still
  // succeeds, PrivateKey stays empty and RuntimeKey stays unset.
  for (const char* body : {R"({"key":{"private_key":"c2VjcmV0","public_key":"pk"}})",
                           R"({"key":{"PrivateKey":"c2VjcmV0","runtime_key":"c2VjcmV0","RuntimeKey":"x"}})"}) {
    const auto state = DecodeJson<StateResponse>(body);
    ASSERT_TRUE(state.has_value()) << body;
    EXPECT_EQ(state->Key.PrivateKey, "") << body;
    EXPECT_FALSE(state->Key.RuntimeKey.has_value()) << body;
  }
}

// ProfileResponse's table names its keys in camelCase. profile_name and profile_email are other
// names, not case variants, so they count as unknown and are ignored.
TEST(DecodeJson, ProfileResponseUsesCamelCaseOnly) {
  const auto camel =
      DecodeJson<ProfileResponse>(R"({"profileName":"Dana","profileEmail":"d@x","profileImageUrl":"u"})");
  EXPECT_EQ(camel->ProfileName, "Dana");
  EXPECT_EQ(camel->ProfileEmail, "d@x");
  EXPECT_EQ(camel->ProfileImageURL, "u");
  const auto snake = DecodeJson<ProfileResponse>(R"({"profile_name":"Dana","profile_email":"d@x"})");
  EXPECT_EQ(snake->ProfileName, "");
  EXPECT_EQ(snake->ProfileEmail, "");
}

TEST(DecodeJson, FirstValueCountsAndTrailingTextIsIgnored) {
  // Decoding ends after the first object, so neither the garbage nor the second object is looked
  // at; a trailing newline is ignored as well.
  EXPECT_EQ(DecodeJson<VersionResponse>(R"({"version":"1.2"} trailing garbage {"version":"9"})")->Version, "1.2");
  EXPECT_EQ(DecodeJson<VersionResponse>("{\"version\":\"1.2\"}\n")->Version, "1.2");
}

TEST(DecodeJson, WrongShapesFailTheWholeDecode) {
  // error_part is a text the error must contain, mostly the failing field's path. An empty one
  // matches any message, since find("") returns 0, and is used where the body is not a record at
  // all.
  const struct {
    const char* body;
    const char* error_part;
  } cases[] = {
      {R"({"peers":[{"services":[{"upstream_port":-1}]}]})", "peers[0].services[0].upstream_port"},
      {R"({"peers":[{"services":[{"upstream_port":4294967296}]}]})", "upstream_port"},
      {R"({"peers":[{"services":[{"upstream_port":22.5}]}]})", "upstream_port"},
      {R"({"peers":[{"services":[{"upstream_port":"22"}]}]})", "upstream_port"},
      {R"({"peers":[{"persistent_keepalive_interval":9223372036854775808}]})", "persistent_keepalive_interval"},
      {R"({"peers":{}})", "peers"},
      {R"({"device_id":5})", "device_id"},
      {R"({"last_updated_at":"yesterday"})", "last_updated_at"},
      {R"({"key":{"expires_at":""}})", "key.expires_at"},
      {R"({"peers":[{"services":[{"public_ips":[{"metadata":{"latitude":1e39}}]}]}]})", "latitude"},
      {R"({"peers":[{"services":[{"has_upstream_username":"yes"}]}]})", "has_upstream_username"},
      {R"(["not", "an", "object"])", ""},
      {"", ""},
      {"<html>", ""},
      {R"({"device_id":"unterminated)", ""},
      {"{\"device_id\":\"caf\xe9\"}", ""},  // the service writes only UTF-8; anything else is not its reply
  };
  // The ports -1, 22.5 and "22" fail on kind; 4294967296 is one past the largest port that
  // decodes, 9223372036854775808 is one past the int64 maximum, and 1e39 is beyond the float
  // range.
  for (const auto& c : cases) {
    const auto state = DecodeJson<StateResponse>(c.body);
    ASSERT_FALSE(state.has_value()) << c.body;
    EXPECT_NE(state.error().Message().find(c.error_part), std::string::npos) << state.error().Message();
  }
  // The edges of the range still decode.
  EXPECT_EQ(DecodeJson<Service>(R"({"upstream_port":4294967295})")->UpstreamPort, 4294967295u);
  // The most negative int64 decodes exactly, the other edge of a signed field.
  EXPECT_EQ(DecodeJson<KeyExpiryResponse>(R"({"seconds_until_expiry":-9223372036854775808})")->SecondsUntilExpiry,
            std::numeric_limits<std::int64_t>::min());
}

// `count` copies of `item` as the list under `key`, inside `prefix` ... `suffix`.
std::string Repeated(std::string_view prefix, std::string_view item, std::size_t count, std::string_view suffix) {
  std::string body(prefix);
  // Reserving up front keeps multi-megabyte bodies from regrowing, with room for one comma per
  // item, one more than is written. Repeated("[", "{}", 3, "]") is "[{},{},{}]".
  body.reserve(prefix.size() + count * (item.size() + 1) + suffix.size());
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0) body += ',';
    body += item;
  }
  body += suffix;
  return body;
}

// A service with `count` distinct empty tags.
std::string Tags(std::size_t count) {
  std::string body = R"({"peers":[{"services":[{"tags":{)";
  // The keys k0, k1 and so on are distinct, so each adds an entry to the tags map. Tags(2) gives
  // {"peers":[{"services":[{"tags":{"k0":"","k1":""}}]}]}.
  for (std::size_t i = 0; i < count; ++i) body += (i > 0 ? ",\"k" : "\"k") + std::to_string(i) + "\":\"\"";
  return body + "}}]}]}";
}

// The index in the failing position "...[N]: ...", or nullopt.
std::optional<std::size_t> FailedAt(const std::string& message) {
  // Takes the first "]:" and the nearest '[' before it; for "peers[42]: ..." the result is 42.
  const auto close = message.find("]:");
  if (close == std::string::npos) return std::nullopt;
  const auto open = message.rfind('[', close);
  if (open == std::string::npos) return std::nullopt;
  return std::stoul(message.substr(open + 1, close - open - 1));
}

// Tiny values that decode into records a hundred times their size stop once what they would take
// passes the body's budget, before most of them are read; real replies are far inside it.
TEST(DecodeJson, RecordsMayTakeOnlyABudgetProportionalToTheBody) {
  // element_bytes is the size of one element of the list the body fills, used below to bound how
  // much had been decoded when the decode stopped.
  const struct {
    const char* what;
    std::string body;
    std::size_t element_bytes;
  } hostile[] = {
      {"12 MB of empty peers", Repeated(R"({"peers":[)", "{}", 4'000'000, "]}"), sizeof(Peer)},
      {"empty services", Repeated(R"({"peers":[{"services":[)", "{}", 200'000, "]}]}"), sizeof(Service)},
      {"null public addresses", Repeated(R"({"peers":[{"services":[{"public_ips":[)", "null", 200'000, "]}]}]}"),
       sizeof(PublicIP)},
      {"empty texts", Repeated(R"({"managed_routes":[)", R"("")", 400'000, "]}"), sizeof(std::string)},
  };
  for (const auto& c : hostile) {
    SCOPED_TRACE(c.what);
    const auto state = DecodeJson<StateResponse>(c.body);
    ASSERT_FALSE(state.has_value());
    const std::string& why = state.error().Message();
    // The message quotes the budget for this body's size, so the test recomputes it with
    // DecodeBudget.
    EXPECT_NE(
        why.find("the decoded records would take more than " + std::to_string(DecodeBudget(c.body.size())) + " bytes"),
        std::string::npos)
        << why;
    // It stopped where the records reached the budget, not at the end of the list.
    const auto at = FailedAt(why);
    ASSERT_TRUE(at.has_value()) << why;
    // The failing index times one element's size is at most the budget, so the elements decoded
    // before the failure fit inside it.
    EXPECT_LE(*at * c.element_bytes, DecodeBudget(c.body.size())) << why;
  }

  // 3,000 services with every key written, as the service writes them.
  StateResponse big;
  // 30 peers of 100 services each, 3,000 in all, written by EncodeJson with every key, must
  // decode. The budget grows with the body, so a reply of this size stays inside it.
  for (int p = 0; p < 30; ++p) {
    auto& peer = big.Peers.emplace_back();
    peer.Name = "peer-" + std::to_string(p);
    for (int i = 0; i < 100; ++i) {
      Service& service = peer.Services.emplace_back();
      service.Name = "resource-" + std::to_string(p * 100 + i);
      service.Type = "ssh";
    }
  }
  const auto decoded = DecodeJson<StateResponse>(EncodeJson(big));
  ASSERT_TRUE(decoded.has_value()) << decoded.error().Message();
  // Peer 29's service 99 was named resource-(29 * 100 + 99), that is resource-2999.
  EXPECT_EQ(decoded->Peers.at(29).Services.at(99).Name, "resource-2999");
  // A small reply of tiny values is inside the floor.
  EXPECT_TRUE(DecodeJson<StateResponse>(Repeated(R"({"peers":[)", "{}", 1000, "]}")).has_value());
}

// However large the body under the reply cap, its records may hold no more than the ceiling: each
// of these shapes, at 8 MiB, would need hundreds of megabytes. What counts is what the records hold
// (list storage as it grows, every text's heap block), not the bytes read.
TEST(DecodeJson, NoBodyDecodesIntoMoreThanTheCeiling) {
  // Both 8 MiB and 64 MiB already give the ceiling, so every body below is measured against
  // kDecodeBudgetCeiling, whatever its size.
  ASSERT_EQ(DecodeBudget(8u << 20), kDecodeBudgetCeiling);
  ASSERT_EQ(DecodeBudget(std::size_t{64} << 20), kDecodeBudgetCeiling);
  // 40 characters is longer than the in-place buffer of common std::string implementations, so
  // each decoded text takes a heap block on top of its sizeof.
  const std::string long_text = '"' + std::string(40, 'r') + '"';
  const struct {
    const char* what;
    std::string body;
  } hostile[] = {
      {"empty routes", Repeated(R"({"managed_routes":[)", R"("")", 2'800'000, "]}")},
      {"empty peers", Repeated(R"({"peers":[)", "{}", 2'800'000, "]}")},
      {"empty services", Repeated(R"({"peers":[{"services":[)", "{}", 2'800'000, "]}]}")},
      {"empty public addresses", Repeated(R"({"peers":[{"services":[{"public_ips":[)", "{}", 2'800'000, "]}]}]}")},
      {"texts just past the in-place buffer", Repeated(R"({"managed_routes":[)", long_text, 1'000'000, "]}")},
      {"tags", Tags(1'000'000)},
  };
  for (const auto& c : hostile) {
    SCOPED_TRACE(c.what);
    const auto state = DecodeJson<StateResponse>(c.body);
    ASSERT_FALSE(state.has_value());
    EXPECT_NE(state.error().Message().find("the decoded records would take more than " +
                                           std::to_string(kDecodeBudgetCeiling) + " bytes"),
              std::string::npos)
        << state.error().Message();
  }
}

// The reader holds a whole token and quotes it in its errors: a long one is refused before reading,
// and what an error quotes of the body is an excerpt with the token's length.
TEST(DecodeJson, LongTokensAreRefusedAndErrorsQuoteOnlyAnExcerpt) {
  // 2u << 20 is 2,097,152 bytes, the size the first two errors quote; the limit the first message
  // quotes is 1,048,576.
  const std::string big(2u << 20, 'a');
  // Ten bytes under the limit, so a text of this length passes the length check. The
  // control-character case then fails on the character itself, with only an excerpt quoted.
  const std::string near_limit(kMaxTextBytes - 10, 'a');
  // Offsets count from 0. In {"device_id":" the value's opening quote is byte 13; in
  // {"upstream_port": the number starts at byte 17; a key right after { starts at byte 1. The
  // 1,000-digit number is under the length that refuses the 5,000-digit one, so the reader parses
  // it and overflows. The 301-digit one parses but fits no signed 64-bit field.
  const struct {
    const char* what;
    std::string body;
    const char* error;
  } cases[] = {
      {"a text over the limit", R"({"device_id":")" + big + R"("})",
       "value: a text of 2097152 bytes at byte 13 is longer than the 1048576 bytes allowed"},
      {"a key over the limit", "{\"" + big + R"(":1})", "value: a text of 2097152 bytes at byte 1"},
      {"a number over the limit", R"({"upstream_port":)" + std::string(5000, '9') + "}",
       "value: a number of 5000 bytes at byte 17"},
      {"a control character at the end of a long text", R"({"device_id":")" + near_limit + "\x01\"}", "bytes)'"},
      {"a long number that fits no field",
       R"({"peers":[{"persistent_keepalive_interval":1)" + std::string(300, '0') + ".5}]}",
       "bytes) as a signed 64-bit integer"},
      {"a number too large for the reader",
       R"({"peers":[{"persistent_keepalive_interval":)" + std::string(1000, '9') + ".5}]}",
       "number overflow parsing '999"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto state = DecodeJson<StateResponse>(c.body);
    ASSERT_FALSE(state.has_value());
    const std::string& why = state.error().Message();
    EXPECT_NE(why.find(c.error), std::string::npos) << why.substr(0, 500);
    // Every message stays under 500 bytes, so none of the megabyte tokens is copied whole into an
    // error.
    EXPECT_LT(why.size(), 500u);
  }
  // A text within the limit still decodes.
  EXPECT_EQ(DecodeJson<StateResponse>(R"({"device_id":")" + near_limit + R"("})")->DeviceID, near_limit);
}

TEST(DecodeJson, TimesWithAndWithoutFractionsAndOffsets) {
  const auto state = DecodeJson<StateResponse>(
      R"({"last_updated_at":"2026-03-04T05:06:07.123456789+02:00","key":{"expires_at":"2026-03-04T05:06:07Z"}})");
  ASSERT_TRUE(state.has_value()) << state.error().Message();
  // The +02:00 offset is taken off, so 05:06:07 there is 03:06:07 UTC, and all nine fraction
  // digits are kept.
  EXPECT_EQ(state->LastUpdatedAt, At(2026, 3, 4, 3h + 6min + 7s + 123456789ns));
  EXPECT_EQ(*state->Key.ExpiresAt, At(2026, 3, 4, 5h + 6min + 7s));
}

TEST(ParseRFC3339, AcceptsTheFormAndRefusesTheRest) {
  // An offset of -01:30 is added back, so 15:04:05 there is 16:34:05 UTC, and .5 is 500 ms. The
  // refused forms are a date alone, a time with no offset, a space for T, a point without digits,
  // ten fraction digits, 30 February, hour 24, a one-digit offset hour and text after Z.
  const struct {
    const char* text;
    std::optional<Time> want;
  } cases[] = {
      {"2026-01-02T15:04:05Z", At(2026, 1, 2, 15h + 4min + 5s)},
      {"2026-01-02T15:04:05.5Z", At(2026, 1, 2, 15h + 4min + 5s + 500ms)},
      {"2026-01-02T15:04:05.000000001-01:30", At(2026, 1, 2, 16h + 34min + 5s + 1ns)},
      {"2024-02-29T00:00:00Z", At(2024, 2, 29)},
      {"1970-01-01T00:00:00Z", Time{}},
      {"2026-01-02", std::nullopt},
      {"2026-01-02T15:04:05", std::nullopt},
      {"2026-01-02 15:04:05Z", std::nullopt},
      {"2026-01-02T15:04:05.Z", std::nullopt},
      {"2026-01-02T15:04:05.1234567891Z", std::nullopt},
      {"2026-02-30T00:00:00Z", std::nullopt},
      {"2026-01-02T24:00:00Z", std::nullopt},
      {"2026-01-02T15:04:05+2:00", std::nullopt},
      {"2026-01-02T15:04:05Zjunk", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto got = ParseRFC3339(c.text);
    if (c.want) {
      ASSERT_TRUE(got.has_value()) << c.text << ": " << got.error().Message();
      EXPECT_EQ(*got, *c.want) << c.text;
    } else {
      EXPECT_FALSE(got.has_value()) << c.text;
    }
  }
  // Far-future dates stay later than anything near, instead of wrapping around.
  EXPECT_GT(ParseRFC3339("9999-12-31T23:59:59Z").value(), At(2200, 1, 1));
  EXPECT_LT(ParseRFC3339("0001-01-01T00:00:00Z").value(), At(1700, 1, 1));
  // Times at the clock's ends format and read back to themselves.
  for (const char* text : {"1013-01-15T10:20:30.123456789+02:00", "9999-12-31T23:59:59.999999999Z"}) {
    // The round trip is checked on the parsed value, not on the text: formatting it and parsing
    // again must give the same Time, for the 1013 date with its offset and for the last nanosecond
    // of 9999.
    const Time clamped = ParseRFC3339(text).value();
    EXPECT_EQ(ParseRFC3339(FormatRFC3339(clamped)).value(), clamped) << text;
  }
}

// A state with every field set, and texts where the escaping could differ.
StateResponse FullState() {
  StateResponse s;
  s.DeviceID = "dev-1";
  s.SelfIPv4 = "100.64.0.2";
  s.SelfIPv6 = "fd00::2";
  s.NetworkCIDRv4 = "100.64.0.0/10";
  s.NetworkCIDRv6 = "fd00::/64";
  s.ResourcesCIDRv4 = "10.0.0.0/8";
  s.ResourcesCIDRv6 = "fd01::/64";
  // Set so the encode test can show it is never written: the expected key object holds only
  // public_key and expires_at.
  s.Key.PrivateKey = "never-written";
  s.Key.PublicKey = "pk=";
  // 1h + 250ms is written as "2026-05-06T01:00:00.25Z", the fraction without its trailing zeros.
  s.Key.ExpiresAt = Time(std::chrono::sys_days(std::chrono::year(2026) / 5 / 6)) + 1h + 250ms;
  Peer& peer = s.Peers.emplace_back();
  peer.Name = "peer <1> & \"two\"";
  peer.PublicKey = "ppk";
  peer.EndpointUDP4 = "192.0.2.1:51820";
  peer.PersistentKeepaliveInterval = -25;
  peer.IPv4Address = "100.64.0.3";
  peer.IPv6Address = "fd00::3";
  Service& db = peer.Services.emplace_back();
  db.Name = "bad\xff cut\xe2\x82 over\xc0\xaf sur\xed\xa0\x80 end\xe2\x82" + std::string(1, '\0');
  db.Type = "database";
  db.IPv4Address = "10.0.0.5";
  db.SubnetRoutes = {"10.1.0.0/16", "10.2.0.0/16"};
  db.DnsName = "db.internal";
  db.UpstreamType = "postgres";
  // The largest port that decodes, written as 4294967295.
  db.UpstreamPort = 4294967295u;
  db.HasUpstreamUsername = true;
  db.UpstreamSSHType = "";
  // std::map keeps its keys sorted, so the tags are written as ctl, env and then the third key,
  // not in the order given. In the ctl value, \x01 and \x1f are escaped, while \x7f is written as
  // it is.
  db.Tags = {{"env", "prod"}, {"line\u2028sep", "tab\tbs\b ff\f nul"}, {"ctl", std::string("\x01\x1f\x7f", 3)}};
  PublicIP& ip = db.PublicIPs.emplace_back();
  ip.IPAddress = "203.0.113.7";
  ip.Type = "ipv4";
  // The floats are widened to double when written, so 52.52f and 13.405f appear as
  // 52.52000045776367 and 13.404999732971191.
  ip.Metadata = {"Germany", "DE", "Berlin", "BE", "Berlin", 52.52f, 13.405f, "ISP \xc3\xa9"};
  // A second address with every field at zero except latitude -0.0f: the latitude is written as
  // -0.0 with its sign, and the longitude as 0.0.
  db.PublicIPs.emplace_back().Metadata.Latitude = -0.0f;
  // A service with only a name: every key its table always writes appears with a zero value, while
  // the empty subnet_routes is left out.
  peer.Services.emplace_back().Name = "bare";
  // An empty peer, still written with all its keys and "services":[].
  s.Peers.emplace_back();
  s.ManagedNetworkInterfaces = {"qv0"};
  s.ManagedRoutes = {"10.0.0.0/8"};
  s.LastUpdatedAt = Time(std::chrono::sys_days(std::chrono::year(2026) / 1 / 2)) + 3h + 4min + 5s + 123456789ns;
  // Only email is set, and the profile is written as {"email":"e@x"} because its empty fields are
  // left out.
  s.Profile.emplace().Email = "e@x";
  return s;
}

// Every record is written with its keys in order, the empty optional members left out, and the
// texts escaped as before: ill-formed bytes replaced (a cut sequence by one U+FFFD), U+2028 and
// HTML characters kept as they are, control characters escaped, floats widened to double.
TEST(EncodeJson, WritesEveryRecordByteForByte) {
  StateResponse empty;
  // An empty profile that is present is still written, as {}. With every list empty, peers is
  // written as [] while managed_network_interfaces and managed_routes are left out.
  empty.Profile.emplace();
  // last_updated_at at Time{} is written as 1970-01-01T00:00:00Z with no fraction, and an empty
  // orgs list is still written as [].
  const std::pair<std::string, std::string> cases[] = {
      {EncodeJson(FullState()),
       "{\"device_id\":\"dev-1\",\"self_ip_v4\":\"100.64.0.2\",\"self_ip_v6\":\"fd00::2\",\"network_cid"
       "r_v4\":\"100.64.0.0/10\",\"network_cidr_v6\":\"fd00::/64\",\"resources_cidr_v4\":\"10.0.0.0/8\""
       ",\"resources_cidr_v6\":\"fd01::/64\",\"key\":{\"public_key\":\"pk=\",\"expires_at\":\"2026-05-0"
       "6T01:00:00.25Z\"},\"peers\":[{\"name\":\"peer <1> & \\\"two\\\"\",\"public_key\":\"ppk\",\"endp"
       "oint_udp4\":\"192.0.2.1:51820\",\"persistent_keepalive_interval\":-25,\"ipv4_address\":\"100.64"
       ".0.3\",\"ipv6_address\":\"fd00::3\",\"services\":[{\"name\":\"bad\xef\xbf\xbd cut\xef\xbf\xbd o"
       "ver\xef\xbf\xbd\xef\xbf\xbd sur\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd end\xef\xbf\xbd\\u0000\",\""
       "type\":\"database\",\"ipv4_address\":\"10.0.0.5\",\"ipv6_address\":\"\",\"subnet_routes\":[\"10"
       ".1.0.0/16\",\"10.2.0.0/16\"],\"dns_name\":\"db.internal\",\"upstream_type\":\"postgres\",\"upst"
       "ream_port\":4294967295,\"has_upstream_username\":true,\"upstream_ssh_type\":\"\",\"tags\":{\"ct"
       "l\":\"\\u0001\\u001f\x7f\",\"env\":\"prod\",\"line\xe2\x80\xa8sep\":\"tab\\tbs\\b ff\\f nul\"},"
       "\"public_ips\":[{\"ip_address\":\"203.0.113.7\",\"type\":\"ipv4\",\"metadata\":{\"country_name\""
       ":\"Germany\",\"country_code\":\"DE\",\"region_name\":\"Berlin\",\"region_code\":\"BE\",\"city_n"
       "ame\":\"Berlin\",\"latitude\":52.52000045776367,\"longitude\":13.404999732971191,\"isp\":\"ISP "
       "\xc3\xa9\"}},{\"ip_address\":\"\",\"type\":\"\",\"metadata\":{\"country_name\":\"\",\"country_c"
       "ode\":\"\",\"region_name\":\"\",\"region_code\":\"\",\"city_name\":\"\",\"latitude\":-0.0,\"lon"
       "gitude\":0.0,\"isp\":\"\"}}]},{\"name\":\"bare\",\"type\":\"\",\"ipv4_address\":\"\",\"ipv6_add"
       "ress\":\"\",\"dns_name\":\"\",\"upstream_type\":\"\",\"upstream_port\":0,\"has_upstream_usernam"
       "e\":false,\"upstream_ssh_type\":\"\",\"tags\":{},\"public_ips\":[]}]},{\"name\":\"\",\"public_k"
       "ey\":\"\",\"endpoint_udp4\":\"\",\"persistent_keepalive_interval\":0,\"ipv4_address\":\"\",\"ip"
       "v6_address\":\"\",\"services\":[]}],\"managed_network_interfaces\":[\"qv0\"],\"managed_routes\""
       ":[\"10.0.0.0/8\"],\"last_updated_at\":\"2026-01-02T03:04:05.123456789Z\",\"profile\":{\"email\""
       ":\"e@x\"}}"},
      {EncodeJson(empty),
       "{\"device_id\":\"\",\"self_ip_v4\":\"\",\"self_ip_v6\":\"\",\"network_cidr_v4\":\"\",\"network_"
       "cidr_v6\":\"\",\"resources_cidr_v4\":\"\",\"resources_cidr_v6\":\"\",\"key\":{\"public_key\":\""
       "\"},\"peers\":[],\"last_updated_at\":\"1970-01-01T00:00:00Z\",\"profile\":{}}"},
      {EncodeJson(OrgsResponse{"", {}}), "{\"current\":\"\",\"orgs\":[]}"},
      {EncodeJson(ProfileResponse{"u", "n\xff", "e"}),
       "{\"profileImageUrl\":\"u\",\"profileName\":\"n\xef\xbf\xbd\",\"profileEmail\":\"e\"}"},
      {EncodeJson(KeyExpiryResponse{"2026", -1}), "{\"expiry\":\"2026\",\"seconds_until_expiry\":-1}"},
      {EncodeJson(VersionResponse{"1.0", "d"}) + EncodeJson(ExitNodesResponse{{"a", "b"}}) +
           EncodeJson(OrgDetails{"n", "u", "c"}),
       "{\"version\":\"1.0\",\"date\":\"d\"}{\"exit_nodes\":[\"a\",\"b\"]}{\"name\":\"n\",\"uuid\":\"u\""
       ",\"org_ca_cert\":\"c\"}"},
  };
  // Whole strings are compared, so any change in key order, escaping or number form fails.
  for (const auto& [got, want] : cases) EXPECT_EQ(got, want);
}

TEST(EncodeJson, RequestsAreCompactWithTheirKeys) {
  EXPECT_EQ(EncodeJson(PayloadExitNode{"exit-1"}), R"({"exit_node":"exit-1"})");
  EXPECT_EQ(EncodeJson(PayloadServiceStatus{true}), R"({"running":true})");
  EXPECT_EQ(EncodeJson(PayloadServiceStatus{false}), R"({"running":false})");
  EXPECT_EQ(EncodeJson(PayloadOrg{"acme"}), R"({"org":"acme"})");
  // The quote inside the token is escaped as \".
  EXPECT_EQ(EncodeJson(PayloadRegisterDevice{"t\"ok"}), R"({"token":"t\"ok"})");
  // An empty token is still written with its key.
  EXPECT_EQ(EncodeJson(PayloadClientToken{""}), R"({"token":""})");
}

TEST(EncodeJson, EmptyOptionalFieldsAreLeftOutAndStateRoundTrips) {
  StateResponse state;
  Service service;
  service.Name = "s";
  service.Type = "ssh";
  state.Peers.emplace_back().Services.push_back(service);
  const std::string bare = EncodeJson(state);
  // With only a service set, neither the empty lists and optionals nor the private key appear.
  for (const char* key :
       {"managed_network_interfaces", "managed_routes", "profile", "expires_at", "subnet_routes", "private_key"}) {
    EXPECT_EQ(bare.find(key), std::string::npos) << key;
  }
  state.Key.ExpiresAt = At(2026, 5, 6, 1h + 250ms);
  // PrivateKey is set here as well; the check below shows it is still not written.
  state.Key.PrivateKey = "secret";
  state.ManagedRoutes = {"10.0.0.0/8"};
  state.Profile.emplace().Email = "e@x";
  state.LastUpdatedAt = At(2026, 5, 6, 2h);
  const std::string full = EncodeJson(state);
  EXPECT_NE(full.find(R"("expires_at":"2026-05-06T01:00:00.25Z")"), std::string::npos) << full;
  EXPECT_NE(full.find(R"("profile":{"email":"e@x"})"), std::string::npos) << full;
  EXPECT_EQ(full.find("secret"), std::string::npos);
  // value() throws if the decode fails, which fails the test.
  const auto back = DecodeJson<StateResponse>(full).value();
  // Both times come back exactly: 01:00:00.25 and 02:00:00 on 2026-05-06.
  EXPECT_EQ(back.LastUpdatedAt, state.LastUpdatedAt);
  EXPECT_EQ(back.Key.ExpiresAt, state.Key.ExpiresAt);
  EXPECT_EQ(back.ManagedRoutes, state.ManagedRoutes);
  EXPECT_EQ(back.Peers.at(0).Services.at(0).Name, "s");
}

}  // namespace
}  // namespace quorvel::service
