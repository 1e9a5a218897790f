/*
 * Splits a JSON Web Token at its two dots and base64url-decodes the header and payload. Both are
 * parsed through ParseObject, which bounds nesting depth and keeps the input out of its error
 * texts. Payload numbers become doubles, and the signature is never read. A bad header fails the
 * call, while a bad payload is recorded beside the good header. EncodeUnsigned goes the other way
 * with an alg none header.
 */
#include "lib/jwt/jwt.h"

#include <algorithm>

#include "lib/jwt/base64url.h"

namespace quorvel::jwt {
namespace {

// Nesting beyond this is refused: the reader recurses, and no real token comes near it.
constexpr int kMaxDepth = 64;

// Makes every number a double, as the claims promise.
void NumbersToDoubles(nlohmann::json& value) {
  // An integer too large for int64 arrives as unsigned, and both kinds become doubles:
  // 18446744073709551615 rounds to 2^64.
  if (value.is_number_integer() || value.is_number_unsigned()) {
    value = value.get<double>();
  } else if (value.is_structured()) {
    for (auto& member : value) NumbersToDoubles(member);
  }
}

// The text of a JSON problem without the bytes that caused it: a segment may carry secrets.
Result<nlohmann::json> ParseObject(std::string_view bytes, std::string_view what) {
  int depth = 0;
  bool too_deep = false;
  // Called on every parse event. Opening objects and arrays raise depth, so the 65th nested
  // container sets too_deep, and from then on every event is refused.
  const auto limit_depth = [&](int, nlohmann::json::parse_event_t event, nlohmann::json&) {
    if (event == nlohmann::json::parse_event_t::object_start || event == nlohmann::json::parse_event_t::array_start) {
      if (++depth > kMaxDepth) too_deep = true;
    } else if (event == nlohmann::json::parse_event_t::object_end ||
               event == nlohmann::json::parse_event_t::array_end) {
      --depth;
    }
    return !too_deep;
  };
  nlohmann::json value;
  try {
    value = nlohmann::json::parse(bytes.begin(), bytes.end(), limit_depth);
  } catch (const nlohmann::json::parse_error& e) {
    // e.byte is an offset into the decoded segment. e.what() is left out because the reader's
    // message can quote the last bytes it read.
    return Fail(std::string(what) + " is not valid JSON (syntax error at byte " + std::to_string(e.byte) + ")");
  } catch (const nlohmann::json::out_of_range&) {
    // A number too large even for a double ("1E615") is not a syntax error to the reader.
    return Fail(std::string(what) + " is not valid JSON (number out of range)");
  } catch (const nlohmann::json::exception&) {
    return Fail(std::string(what) + " is not valid JSON");
  }
  // Checked before the object test so that refused nesting is reported as depth and not as a wrong
  // type.
  if (too_deep) return Fail(std::string(what) + " is nested too deeply");
  if (!value.is_object()) return Fail(std::string(what) + " is not a JSON object");
  return value;
}

Result<Claims> DecodePayload(std::string_view segment) {
  auto bytes = DecodeBase64Url(segment);
  if (!bytes) return std::unexpected(bytes.error());
  auto object = ParseObject(*bytes, "payload");
  if (!object) return std::unexpected(object.error());
  Claims claims;
  for (auto& [name, value] : object->items()) {
    // Each top-level member is converted on its way into the map, so nested numbers change too.
    NumbersToDoubles(value);
    claims[name] = std::move(value);
  }
  return claims;
}

}  // namespace

Result<Unverified> DecodeUnverified(std::string_view token) {
  // Counting first rejects both "a.b" (one dot) and "a.b.c.d" (three), so the two finds below
  // always succeed.
  if (std::count(token.begin(), token.end(), '.') != 2) return Fail("token contains an invalid number of segments");
  const size_t first_dot = token.find('.');
  const size_t second_dot = token.find('.', first_dot + 1);
  const std::string_view header_segment = token.substr(0, first_dot);
  // The payload lies between the dots; everything after the second dot is the signature, which may
  // be empty and is never read.
  const std::string_view payload_segment = token.substr(first_dot + 1, second_dot - first_dot - 1);

  auto header_bytes = DecodeBase64Url(header_segment);
  if (!header_bytes) return std::unexpected(header_bytes.error());
  auto header = ParseObject(*header_bytes, "header");
  if (!header) return std::unexpected(header.error());

  Unverified decoded;
  decoded.header = std::move(*header);
  if (auto claims = DecodePayload(payload_segment)) {
    decoded.claims = std::move(*claims);
  } else {
    decoded.payload_error = claims.error();
  }
  return decoded;
}

std::string EncodeUnsigned(const nlohmann::json& claims) {
  const nlohmann::json header = {{"alg", "none"}, {"typ", "JWT"}};
  // The trailing dot leaves an empty signature, keeping the exactly two dots that DecodeUnverified
  // demands.
  return EncodeBase64Url(header.dump()) + "." + EncodeBase64Url(claims.dump()) + ".";
}

}  // namespace quorvel::jwt
