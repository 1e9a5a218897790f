/*
 * Reads the cloud's sign-in replies and writes its one request body. ParseBody turns a reply into
 * a JSON object, or null, under a nesting limit. ReadFields then copies known keys into a record
 * through a table of Field entries and keeps secret values out of error text. JSONQuote builds the
 * request's JSON string by hand, escaping and repairing the text as it goes.
 */
#include "internal/auth/cloud_messages.h"

#include <span>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "lib/lenientjson/lenient_json.h"

namespace quorvel::auth {
namespace {

using nlohmann::ordered_json;

// Nothing in these replies is nested; deeper input is refused before it costs anything.
constexpr int kMaxDepth = 16;

Result<ordered_json> ParseBody(std::string_view body) {
  bool too_deep = false;
  // The callback keeps every value (it returns true) and only notes nesting deeper than kMaxDepth;
  // the flag is checked after parsing ends.
  const auto limit = [&](int depth, ordered_json::parse_event_t, ordered_json&) {
    if (depth > kMaxDepth) too_deep = true;
    return true;
  };
  ordered_json value;
  try {
    value = ordered_json::parse(body.begin(), body.end(), limit);
  } catch (const ordered_json::parse_error& e) {
    return Fail("invalid JSON (syntax error at byte " + std::to_string(e.byte) + ")");
  } catch (const ordered_json::out_of_range&) {
    return Fail("invalid JSON (number out of range)");  // "1E615": too large even for a double
  } catch (const ordered_json::exception&) {
    return Fail("invalid JSON");
  }
  if (too_deep) return Fail("JSON nested too deeply");
  // A top-level null is accepted and yields a record of defaults; arrays, strings and numbers are
  // refused.
  if (!value.is_object() && !value.is_null()) return Fail("cannot read " + lenientjson::Describe(value) + " as an object");
  return value;
}

// A field of a reply: where it goes, and whether its value is a secret that no error may show.
struct Field {
  std::string_view name;
  std::variant<std::string*, std::uint64_t*> out;
  bool secret = false;
};

Status ReadFields(const ordered_json& object, std::span<const Field> fields) {
  // A null reply reads as success and leaves every field at its default.
  if (object.is_null()) return {};
  std::vector<std::string_view> names;
  for (const Field& field : fields) names.push_back(field.name);
  for (const auto& [key, value] : object.items()) {
    // Keys that match no field are skipped, and a field missing from the reply keeps its default.
    const auto index = lenientjson::MatchKey(names, key);
    if (!index) continue;
    const Field& field = fields[*index];
    // A secret field of the wrong type fails here with only the JSON type name in the message,
    // before lenientjson::Read could build an error from the value.
    if (field.secret && !value.is_string() && !value.is_null()) {
      return Fail(std::string(field.name) + ": cannot read " + value.type_name() + " as text");
    }
    const Status read = std::visit([&](auto* out) { return lenientjson::Read(value, *out); }, field.out);
    if (!read) return Fail(std::string(field.name) + ": " + read.error().Message());
  }
  return {};
}

}  // namespace

std::string JSONQuote(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  size_t i = 0;
  while (i < text.size()) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x80) {
      switch (byte) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
          if (byte < 0x20 || byte == '<' || byte == '>' || byte == '&') {
            out += "\\u00";
            out += kHex[byte >> 4];
            out += kHex[byte & 0xF];
          } else {
            out += static_cast<char>(byte);
          }
      }
      ++i;
      continue;
    }
    // A UTF-8 sequence: copied when well formed, else one U+FFFD for the bad byte.
    size_t length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 0;
    uint32_t code_point = length == 4 ? byte & 0x07u : length == 3 ? byte & 0x0Fu : byte & 0x1Fu;
    bool valid = length != 0 && byte <= 0xF4 && i + length <= text.size();
    for (size_t k = 1; valid && k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      valid = (next & 0xC0) == 0x80;
      code_point = (code_point << 6) | (next & 0x3Fu);
    }
    const uint32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
    valid = valid && code_point >= smallest[length] && code_point <= 0x10FFFF && (code_point < 0xD800 || code_point > 0xDFFF);
    if (!valid) {
      out += "\\ufffd";
      // Only the bad lead byte is consumed, so the bytes after it are examined afresh.
      ++i;
    } else if (code_point == 0x2028 || code_point == 0x2029) {
      // U+2028 and U+2029 are escaped even though they are valid inside a JSON string.
      out += code_point == 0x2028 ? "\\u2028" : "\\u2029";
      i += length;
    } else {
      out.append(text.substr(i, length));
      i += length;
    }
  }
  return out + "\"";
}

// For example, "acme" gives {"organization":"acme","device_os":"linux"}.
std::string EncodeDeviceAuthorizationRequest(std::string_view organization) {
  return "{\"organization\":" + JSONQuote(organization) + ",\"device_os\":\"linux\"}";
}

Result<DeviceAuthorization> DecodeDeviceAuthorization(std::string_view body) {
  auto object = ParseBody(body);
  if (!object) return std::unexpected(object.error());
  DeviceAuthorization reply;
  // The code is secret; the two poll numbers are read as unsigned 64-bit values.
  const Field fields[] = {
      {"code", &reply.code, true},
      {"authorization_endpoint", &reply.authorization_endpoint},
      {"authorization_endpoint_code_query_param", &reply.authorization_endpoint_code_query_param},
      {"token_endpoint", &reply.token_endpoint},
      {"token_endpoint_code_header", &reply.token_endpoint_code_header},
      {"token_endpoint_poll_interval", &reply.token_endpoint_poll_interval},
      {"token_endpoint_poll_max_attempts", &reply.token_endpoint_poll_max_attempts},
  };
  if (auto read = ReadFields(*object, fields); !read) return std::unexpected(read.error());
  return reply;
}

Result<PollReply> DecodePollReply(std::string_view body) {
  auto object = ParseBody(body);
  if (!object) return std::unexpected(object.error());
  PollReply reply;
  // The client token is secret, while status is read as plain text.
  const Field fields[] = {{"status", &reply.status}, {"client_token", &reply.client_token, true}};
  if (auto read = ReadFields(*object, fields); !read) return std::unexpected(read.error());
  return reply;
}

}  // namespace quorvel::auth
